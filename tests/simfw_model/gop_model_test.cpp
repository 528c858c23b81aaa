// The graphics output model: QueryMode hands out pool records, SetMode moves
// the Mode record and clears the framebuffer, the splitter comes last.
#include <gtest/gtest.h>

#include <cstring>

#include "simfw/gop_model.h"
#include "simfw/machine.h"

namespace {

using simfw::Service;

// Exercises the graphics output model built from ramfb_setup. It has three modes; mode 1 (800x600)
// starts active, and mode 2 is 1024x768, with the framebuffer in reserved memory. QueryMode
// returns a pool record the caller must free, which holdings tracks. SetMode swaps the Mode
// record's Info and clears the framebuffer but keeps its base. Per-mode failure statuses change
// nothing, yet set_mode_calls still records the attempt. The console splitter sits on
// ConsoleOutHandle after the real device, BLT-only, with no framebuffer or device path.
TEST(GopModel, QueryModeGivesARecordTheCallerFrees) {
    simfw::Machine m;
    simfw::GraphicsOutput& fb = simfw::add_graphics_output(m, simfw::ramfb_setup());
    const simfw::Holdings before = m.holdings();
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = fb.protocol();
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    ASSERT_EQ(gop->QueryMode(gop, 2, &size, &info), EFI_SUCCESS);
    EXPECT_EQ(size, sizeof *info);
    EXPECT_EQ(info->HorizontalResolution, 1024u);
    EXPECT_EQ(info->PixelsPerScanLine, 1024u);
    // The returned record counts as held until the caller frees it.
    EXPECT_FALSE(m.nothing_held_beyond(before));
    m.boot_services()->FreePool(info);
    EXPECT_TRUE(m.nothing_held_beyond(before));
    // With MaxMode 3, valid numbers are 0 to 2.
    EXPECT_EQ(gop->QueryMode(gop, 3, &size, &info), EFI_INVALID_PARAMETER);
    EXPECT_EQ(gop->QueryMode(gop, 0, nullptr, &info), EFI_INVALID_PARAMETER);
}

TEST(GopModel, SetModeMovesTheModeRecordAndClearsTheScreen) {
    simfw::Machine m;
    simfw::GraphicsOutput& fb = simfw::add_graphics_output(m, simfw::ramfb_setup());
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = fb.protocol();
    ASSERT_NE(fb.framebuffer(), 0u);
    // Backing covers the largest mode, 1024*768*4 = 3,145,728 bytes, even while the 800x600 mode
    // (1,920,000 bytes) is active.
    ASSERT_TRUE(m.is_backed(fb.framebuffer(), 1024 * 768 * 4));
    EXPECT_EQ(m.descriptor_at(fb.framebuffer())->Type, EfiReservedMemoryType);
    EXPECT_EQ(gop->Mode->Mode, 1u);
    EXPECT_EQ(gop->Mode->MaxMode, 3u);
    EXPECT_EQ(gop->Mode->FrameBufferSize, 800u * 600 * 4);

    std::memset(reinterpret_cast<void*>(fb.framebuffer()), 0x5a, 16);
    ASSERT_EQ(gop->SetMode(gop, 2), EFI_SUCCESS);
    EXPECT_EQ(gop->Mode->Mode, 2u);
    EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 1024u);
    EXPECT_EQ(gop->Mode->FrameBufferBase, fb.framebuffer());
    EXPECT_EQ(*reinterpret_cast<const uint8_t*>(fb.framebuffer()), 0);
    // An out-of-range SetMode answers EFI_UNSUPPORTED, where QueryMode answered
    // EFI_INVALID_PARAMETER, and the current mode stays.
    EXPECT_EQ(gop->SetMode(gop, 3), EFI_UNSUPPORTED);
    EXPECT_EQ(gop->Mode->Mode, 2u);
}

TEST(GopModel, ModesThatFailDoSoWithoutChangingAnything) {
    simfw::Machine m;
    simfw::GopSetup setup = simfw::ramfb_setup();
    setup.modes[0].query_status = EFI_DEVICE_ERROR;
    setup.modes[0].set_status = EFI_DEVICE_ERROR;
    simfw::GraphicsOutput& fb = simfw::add_graphics_output(m, setup);
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = fb.protocol();
    const simfw::Holdings before = m.holdings();
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    EXPECT_EQ(gop->QueryMode(gop, 0, &size, &info), EFI_DEVICE_ERROR);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(gop->SetMode(gop, 0), EFI_DEVICE_ERROR);
    EXPECT_EQ(gop->Mode->Mode, 1u);
    EXPECT_TRUE(m.nothing_held_beyond(before));
    // The failed SetMode is still logged.
    EXPECT_EQ(fb.set_mode_calls(), std::vector<UINT32>{0});
}

TEST(GopModel, SplitterIsLastOnTheConsoleHandleWithoutFramebuffer) {
    simfw::Machine m;
    simfw::GraphicsOutput& fb = simfw::add_graphics_output(m, simfw::ramfb_setup());
    simfw::GraphicsOutput& splitter = simfw::add_console_splitter(m);
    EXPECT_EQ(splitter.handle(), m.system_table()->ConsoleOutHandle);
    EXPECT_EQ(m.protocol(splitter.handle(), EFI_DEVICE_PATH_PROTOCOL_GUID), nullptr);
    EXPECT_NE(m.protocol(fb.handle(), EFI_DEVICE_PATH_PROTOCOL_GUID), nullptr);
    EXPECT_EQ(splitter.protocol()->Mode->Info->PixelFormat, PixelBltOnly);
    EXPECT_EQ(splitter.protocol()->Mode->FrameBufferBase, 0u);

    EFI_HANDLE handles[4] = {};
    UINTN size = sizeof handles;
    ASSERT_EQ(m.boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, handles),
              EFI_SUCCESS);
    // LocateHandle lists the device first and the splitter last.
    ASSERT_EQ(size, 2 * sizeof(EFI_HANDLE));
    EXPECT_EQ(handles[0], fb.handle());
    EXPECT_EQ(handles[1], splitter.handle());
    void* marker = nullptr;
    // The device handle also carries the console-out marker GUID.
    EXPECT_EQ(m.boot_services()->HandleProtocol(fb.handle(), &EFI_CONSOLE_OUT_DEVICE_GUID, &marker), EFI_SUCCESS);
}

TEST(GopModel, BytesPerPixelFollowTheFormat) {
    EXPECT_EQ(simfw::gop_bytes_per_pixel({.format = PixelRedGreenBlueReserved8BitPerColor}), 4u);
    // The bytes per pixel come from the widest mask: 16-bit masks give 2, 24-bit masks give 3, and
    // BLT-only gives 0.
    EXPECT_EQ(simfw::gop_bytes_per_pixel(simfw::bitmask_mode(1, 1, 0xF800, 0x07E0, 0x001F)), 2u);
    EXPECT_EQ(simfw::gop_bytes_per_pixel(simfw::bitmask_mode(1, 1, 0xFF0000, 0xFF00, 0xFF)), 3u);
    EXPECT_EQ(simfw::gop_bytes_per_pixel({.format = PixelBltOnly}), 0u);
}

}  // namespace
