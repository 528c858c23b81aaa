// Which display is described: the first usable one that is the console's
// output device, else the first usable one; none usable leaves the table
// alone. And what the fill holds on the way.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "video/video_fixture.h"

namespace {

using namespace video_test;
using simfw::Service;

struct DisplayKind {
    bool usable;        // current mode with a linear framebuffer (else PixelBltOnly)
    bool console_out;   // carries EFI_CONSOLE_OUT_DEVICE_GUID
    bool splitter = false;  // the console splitter's virtual display (added last)
};

struct ChoiceCase {
    const char* name;
    std::vector<DisplayKind> displays;
    std::optional<size_t> chosen;  // nullopt: EFI_NOT_FOUND
};

class DisplayChoice : public VideoTest, public ::testing::WithParamInterface<ChoiceCase> {};

// Each display has a framebuffer address of its own, which tells them apart
// in the table.
EFI_PHYSICAL_ADDRESS framebuffer_of(size_t index) { return uint64_t{index + 1} << 32; }

TEST_P(DisplayChoice, DescribesTheChosenDisplay) {
    const ChoiceCase& c = GetParam();
    for (size_t i = 0; i < c.displays.size(); i++) {
        const DisplayKind& d = c.displays[i];
        if (d.splitter) {
            simfw::add_console_splitter(m);
            continue;
        }
        simfw::GopSetup setup;
        // A BltOnly current mode is passed over even with usable modes beside it.
        setup.modes = {{.width = 640, .height = 480, .format = d.usable ? PixelBlueGreenRedReserved8BitPerColor : PixelBltOnly},
                       {.width = 800, .height = 600}};
        setup.console_out_device = d.console_out;
        setup.framebuffer = framebuffer_of(i);
        simfw::add_graphics_output(m, setup);
    }
    request("auto");  // would change the mode of whichever display is chosen
    const simfw::Holdings before = m.holdings();

    const EFI_STATUS status = fill();
    if (c.chosen) {
        ASSERT_EQ(status, EFI_SUCCESS);
        EXPECT_EQ(table.frame_base_high, framebuffer_of(*c.chosen) >> 32);
        EXPECT_EQ(table.width, 800);
    } else {
        EXPECT_EQ(status, EFI_NOT_FOUND);
        EXPECT_TRUE(all_zero(table));
        EXPECT_EQ(m.calls(Service::Gop_QueryMode), 0u);
        EXPECT_EQ(m.calls(Service::Gop_SetMode), 0u);
    }
    EXPECT_EQ(m.console_text(), "");
    EXPECT_TRUE(m.nothing_held_beyond(before)) << "the handle buffer and every mode record are freed";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Displays, DisplayChoice,
    ::testing::Values(
        ChoiceCase{"one", {{true, false}}, 0},
        ChoiceCase{"second_is_the_console", {{true, false}, {true, true}}, 1},
        ChoiceCase{"neither_is_the_console", {{true, false}, {true, false}}, 0},
        ChoiceCase{"both_are_the_console", {{true, true}, {true, true}}, 0},
        ChoiceCase{"console_after_a_plain_one_and_a_blt_console", {{true, false}, {false, true}, {true, true}}, 2},
        ChoiceCase{"blt_console_then_usable", {{false, true}, {true, false}}, 1},
        ChoiceCase{"blt_only", {{false, true}}, std::nullopt},
        ChoiceCase{"blt_only_and_the_splitter", {{false, false}, {false, false, true}}, std::nullopt},
        ChoiceCase{"usable_and_the_splitter", {{true, true}, {false, false, true}}, 0},
        // As QEMU with ramfb and virtio-gpu: the BltOnly one is passed over.
        ChoiceCase{"virtio_gpu_then_ramfb_then_splitter", {{false, true}, {true, true}, {false, false, true}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

class Fill : public VideoTest {};

TEST_F(Fill, DisplayWhoseProtocolCannotBeOpenedIsPassedOver) {
    simfw::GopSetup first = simfw::ramfb_setup();
    first.framebuffer = framebuffer_of(0);
    simfw::add_graphics_output(m, first);
    simfw::GopSetup second = simfw::ramfb_setup();
    second.framebuffer = framebuffer_of(1);
    simfw::add_graphics_output(m, second);
    m.fail_nth(Service::HandleProtocol, 1, EFI_UNSUPPORTED);
    ASSERT_EQ(fill(), EFI_SUCCESS);
    EXPECT_EQ(table.frame_base_high, framebuffer_of(1) >> 32);
}

TEST_F(Fill, NoPoolForTheHandlesIsReturnedSilently) {
    simfw::add_graphics_output(m, simfw::ramfb_setup());
    request("mode=2");
    const simfw::Holdings before = m.holdings();
    m.fail_nth(Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(fill(), EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(all_zero(table));
    EXPECT_EQ(m.calls(Service::Gop_SetMode), 0u);
    EXPECT_EQ(m.console_text(), "");
    EXPECT_TRUE(m.nothing_held_beyond(before));
}

TEST_F(Fill, FailedLocateHandleIsReturnedWithTheBufferFreed) {
    simfw::GraphicsOutput& fb = simfw::add_graphics_output(m, simfw::ramfb_setup());
    request("mode=2");
    const simfw::Holdings before = m.holdings();
    UINTN size = 0;
    ASSERT_EQ(m.boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    // A display appears between the probe and the fill: the buffer is too small.
    simfw::add_graphics_output(m, simfw::ramfb_setup());
    EXPECT_EQ(efi_fill_screen_table(&table, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size), EFI_BUFFER_TOO_SMALL);
    EXPECT_TRUE(all_zero(table));
    EXPECT_EQ(fb.current_mode(), 1u);
    EXPECT_EQ(m.console_text(), "");
    EXPECT_TRUE(m.nothing_held_beyond(before));
}

}  // namespace
