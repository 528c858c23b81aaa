// The models behind the RAM-disk tests: the LoadFile2 provider answers as
// this firmware does, file systems behave like FAT volumes and account for
// every handle, and device-path texts convert into the nodes the firmware
// would build.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "simfw/device_path_text_model.h"
#include "simfw/file_system_model.h"
#include "simfw/load_file2_model.h"
#include "simfw/machine.h"

namespace {

using simfw::dp::Bytes;

// Tests the models behind the RAM-disk paths. LocateDevicePath finds the LoadFile2 provider by its
// vendor media path, and LoadFile accepts only the path left after that match; it refuses
// BootPolicy and reports the size before copying. The volume resolves names like FAT, ignoring
// case and folding "." and "..". It refuses write opens, caps each read at read_chunk and counts
// open handles. Node texts and file paths convert to the nodes' bytes, unknown nodes and empty
// text give nothing, and the protocol's result is pool the caller frees.
TEST(LoadFile2Model, AnswersOnlyTheRemainingPath) {
    simfw::Machine m;
    simfw::LoadFile2Model provider(m, {.bytes = {1, 2, 3}});
    // The 24 bytes are the vendor media node (a 4-byte header plus a 16-byte GUID) and the 4-byte
    // end node.
    EFI_DEVICE_PATH_PROTOCOL* path = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(
        m.keep(simfw::dp::path({simfw::dp::vendor_media(HALVO_EFI_INITRD_MEDIA_GUID)}).data(), 24));
    EFI_HANDLE handle = nullptr;
    EFI_DEVICE_PATH_PROTOCOL* rest = path;
    ASSERT_EQ(m.boot_services()->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &rest, &handle), EFI_SUCCESS);
    EXPECT_EQ(handle, provider.handle());
    auto* lf2 = static_cast<EFI_LOAD_FILE2_PROTOCOL*>(m.protocol(handle, EFI_LOAD_FILE2_PROTOCOL_GUID));
    UINTN size = 0;
    // The full path is refused; only the remainder that LocateDevicePath left is accepted.
    EXPECT_EQ(lf2->LoadFile(lf2, path, 0, &size, nullptr), EFI_NOT_FOUND);
    EXPECT_EQ(lf2->LoadFile(lf2, rest, 1, &size, nullptr), EFI_UNSUPPORTED);
    // A zero-size query reports the needed size, 3, before any copy.
    EXPECT_EQ(lf2->LoadFile(lf2, rest, 0, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 3u);
    uint8_t buffer[3] = {};
    EXPECT_EQ(lf2->LoadFile(lf2, rest, 0, &size, buffer), EFI_SUCCESS);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{1, 2, 3}));
}

TEST(FileSystemModel, ResolvesLikeFatAndCountsHandles) {
    simfw::Machine m;
    auto& volume = m.emplace_model<simfw::FileSystemModel>(
        m, simfw::VolumeSetup{.device_path = simfw::dp::path({simfw::dp::pci_root(0)}),
                              .files = {{.path = u"\\EFI\\Boot\\x.img", .bytes = {9, 8, 7, 6, 5}, .read_chunk = 2}}});
    auto* fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(
        m.protocol(volume.handle(), EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID));
    EFI_FILE_PROTOCOL* root = nullptr;
    ASSERT_EQ(fs->OpenVolume(fs, &root), EFI_SUCCESS);
    EFI_FILE_PROTOCOL* file = nullptr;
    // Here "." is skipped, "x" and ".." cancel out and case is ignored, which leaves
    // \EFI\Boot\x.img.
    EXPECT_EQ(root->Open(root, &file, u"efi\\.\\x\\..\\BOOT\\X.IMG", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    EFI_FILE_PROTOCOL* missing = nullptr;
    EXPECT_EQ(root->Open(root, &missing, u"EFI\\nothing", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
    // 0x2 is the write-mode bit, and the volume is read-only.
    EXPECT_EQ(root->Open(root, &missing, u"EFI\\Boot\\x.img", EFI_FILE_MODE_READ | 0x2, 0), EFI_WRITE_PROTECTED);
    uint8_t buffer[8] = {};
    UINTN size = sizeof buffer;
    EXPECT_EQ(file->Read(file, &size, buffer), EFI_SUCCESS);
    EXPECT_EQ(size, 2u) << "reads give at most read_chunk";
    // Both the root and the file are open.
    EXPECT_EQ(simfw::open_file_handles(m), 2u);
    EXPECT_EQ(file->Close(file), EFI_SUCCESS);
    EXPECT_EQ(root->Close(root), EFI_SUCCESS);
    EXPECT_EQ(simfw::open_file_handles(m), 0u);
    // Closing the root a second time is reported as a non-fatal test failure.
    EXPECT_NONFATAL_FAILURE(root->Close(root), "already closed");
}

TEST(DevicePathTextModel, ConvertsVolumeNodesAndFilePaths) {
    const auto path = simfw::DevicePathTextModel::convert(
        u"PciRoot(0x0)/Pci(0x5,0x0)/HD(1,MBR,0x12345678,0x800,0x1F800)/\\a\\b.img");
    ASSERT_TRUE(path.has_value());
    Bytes expected;
    for (const Bytes& n : {simfw::dp::pci_root(0), simfw::dp::pci(5, 0),
                           simfw::dp::hard_drive_mbr(1, 0x12345678, 0x800, 0x1F800), simfw::dp::file_path(u"\\a\\b.img"),
                           simfw::dp::end()})
        expected.insert(expected.end(), n.begin(), n.end());
    EXPECT_EQ(*path, expected);
    // Text with no known node kind becomes one file-path node per segment.
    EXPECT_EQ(simfw::DevicePathTextModel::convert(u"EFI/x.img"),
              simfw::dp::path({simfw::dp::file_path(u"EFI"), simfw::dp::file_path(u"x.img")}));
    EXPECT_FALSE(simfw::DevicePathTextModel::convert(u"Foo(1)/x.img").has_value());
    EXPECT_FALSE(simfw::DevicePathTextModel::convert(u"").has_value());
}

TEST(DevicePathTextModel, ResultIsFirmwarePoolUntilFreed) {
    simfw::Machine m;
    simfw::DevicePathTextModel model(m);
    const simfw::Holdings before = m.holdings();
    EFI_DEVICE_PATH_PROTOCOL* path = model.protocol()->ConvertTextToDevicePath(u"\\x.img");
    ASSERT_NE(path, nullptr);
    EXPECT_FALSE(m.nothing_held_beyond(before));
    m.boot_services()->FreePool(path);
    EXPECT_TRUE(m.nothing_held_beyond(before));
}

}  // namespace
