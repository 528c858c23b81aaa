// Configuration tables and the protocol database.
#include "simfw/machine.h"

namespace {

// Two GUIDs that differ only in their first three fields.
constexpr EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kGuidB = {0x44444444, 0x5555, 0x6666, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(SimfwConfigTables, AddReplaceDelete) {
    simfw::Machine m;
    int dtb = 0, other = 0, newer = 0;
    // The DTB table is put in place through the model, so the stub's table starts with one entry.
    m.install_config_table(EFI_DTB_TABLE_GUID, &dtb);
    EFI_SYSTEM_TABLE* st = m.system_table();
    EFI_BOOT_SERVICES* bs = st->BootServices;
    const UINT32 crc = st->Hdr.CRC32;

    ASSERT_EQ(bs->InstallConfigurationTable(&kGuidA, &other), EFI_SUCCESS);
    ASSERT_EQ(st->NumberOfTableEntries, 2u);
    EXPECT_TRUE(efi_guid_equal(st->ConfigurationTable[1].VendorGuid, kGuidA));
    // Changing the table changes the header CRC.
    EXPECT_NE(st->Hdr.CRC32, crc);

    // A second install under the same GUID replaces the pointer and keeps the entry where it was.
    ASSERT_EQ(bs->InstallConfigurationTable(&kGuidA, &newer), EFI_SUCCESS);  // replace in place
    EXPECT_EQ(st->NumberOfTableEntries, 2u);
    EXPECT_EQ(st->ConfigurationTable[1].VendorTable, &newer);

    // A null table deletes the entry, and the later entry moves down to index 0.
    ASSERT_EQ(bs->InstallConfigurationTable(&EFI_DTB_TABLE_GUID, nullptr), EFI_SUCCESS);  // delete
    ASSERT_EQ(st->NumberOfTableEntries, 1u);
    EXPECT_EQ(st->ConfigurationTable[0].VendorTable, &newer);
    EXPECT_EQ(m.config_table(EFI_DTB_TABLE_GUID), nullptr);
    // Deleting a GUID that isn't there gives NOT_FOUND; a null GUID gives INVALID_PARAMETER.
    EXPECT_EQ(bs->InstallConfigurationTable(&kGuidB, nullptr), EFI_NOT_FOUND);
    EXPECT_EQ(bs->InstallConfigurationTable(nullptr, &dtb), EFI_INVALID_PARAMETER);
    EXPECT_EQ(m.config_table(kGuidA), &newer);
}

TEST(SimfwProtocols, LocateHandleAndProtocolInInstallOrder) {
    simfw::Machine m;
    EFI_BOOT_SERVICES* bs = m.system_table()->BootServices;
    int first = 1, second = 2;
    // h1 is created by the model. h2 starts null, so the first InstallProtocolInterface creates a
    // handle and stores it in h2.
    EFI_HANDLE h1 = m.install_protocol(nullptr, kGuidB, &first);
    EFI_HANDLE h2 = nullptr;
    ASSERT_EQ(bs->InstallProtocolInterface(&h2, &kGuidA, EFI_NATIVE_INTERFACE, &second), EFI_SUCCESS);
    ASSERT_EQ(bs->InstallProtocolInterface(&h2, &kGuidB, EFI_NATIVE_INTERFACE, &second), EFI_SUCCESS);
    // Installing the same GUID on the same handle twice is refused.
    EXPECT_EQ(bs->InstallProtocolInterface(&h2, &kGuidB, EFI_NATIVE_INTERFACE, &second), EFI_INVALID_PARAMETER);

    void* iface = nullptr;
    // Both handles carry kGuidB, and the one installed first is the one returned.
    ASSERT_EQ(bs->LocateProtocol(&kGuidB, nullptr, &iface), EFI_SUCCESS);
    EXPECT_EQ(iface, &first);
    EXPECT_EQ(bs->HandleProtocol(h1, &kGuidA, &iface), EFI_UNSUPPORTED);
    ASSERT_EQ(bs->HandleProtocol(h2, &kGuidA, &iface), EFI_SUCCESS);
    EXPECT_EQ(iface, &second);

    UINTN size = sizeof(EFI_HANDLE);
    EFI_HANDLE found[8] = {};
    // Room for a single handle: the call fails and sets size to two handles. The retry below uses
    // that size, and found holds 8.
    ASSERT_EQ(bs->LocateHandle(ByProtocol, &kGuidB, nullptr, &size, found), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
    ASSERT_EQ(bs->LocateHandle(ByProtocol, &kGuidB, nullptr, &size, found), EFI_SUCCESS);
    // Handles come back in the order they were installed.
    EXPECT_EQ(found[0], h1);
    EXPECT_EQ(found[1], h2);
    size = sizeof found;
    EXPECT_EQ(bs->LocateHandle(ByProtocol, &EFI_RNG_PROTOCOL_GUID, nullptr, &size, found), EFI_NOT_FOUND);
    // size is reset to the whole array first, because the NOT_FOUND call may leave it changed.
    ASSERT_EQ(bs->LocateHandle(AllHandles, nullptr, nullptr, &size, found), EFI_SUCCESS);
    EXPECT_EQ(size, 5 * sizeof(EFI_HANDLE));  // image, ConIn, ConOut, h1, h2
    // The image handle comes first in the handle list.
    EXPECT_EQ(found[0], m.image_handle());

    ASSERT_EQ(bs->HandleProtocol(m.image_handle(), &EFI_LOADED_IMAGE_PROTOCOL_GUID, &iface), EFI_SUCCESS);
    EXPECT_EQ(static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(iface)->SystemTable, m.system_table());

    UINTN count = 0;
    EFI_HANDLE* buffer = nullptr;
    // LocateHandleBuffer allocates its array as a BootServicesData pool block, and the caller must
    // free it.
    ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &kGuidA, nullptr, &count, &buffer), EFI_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(m.pool_blocks(EfiBootServicesData), 1u);
    EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
}

TEST(SimfwProtocols, LocateDevicePathTakesTheLongestPrefix) {
    simfw::Machine m;
    EFI_BOOT_SERVICES* bs = m.system_table()->BootServices;
    int load_file = 0;
    // Two handles, one for the disk path and one for disk+partition, each with LoadFile2. A query
    // for disk+partition+file must pick the longer match and leave the cursor on the file node.
    const auto disk = simfw::dp::vendor_hardware(kGuidA);
    const auto part = simfw::dp::node(MEDIA_DEVICE_PATH, 1, "partition-1234", 14);
    EFI_HANDLE disk_handle = m.install_device_path(nullptr, simfw::dp::path({disk}));
    EFI_HANDLE part_handle = m.install_device_path(nullptr, simfw::dp::path({disk, part}));
    m.install_protocol(disk_handle, EFI_LOAD_FILE2_PROTOCOL_GUID, &load_file);
    m.install_protocol(part_handle, EFI_LOAD_FILE2_PROTOCOL_GUID, &load_file);

    const auto file = simfw::dp::file_path(u"\\EFI\\halvo.img");
    auto wanted = simfw::dp::path({disk, part, file});
    auto* cursor = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(wanted.data());
    EFI_HANDLE device = nullptr;
    ASSERT_EQ(bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &cursor, &device), EFI_SUCCESS);
    EXPECT_EQ(device, part_handle);
    // The cursor is advanced by exactly the matched nodes: disk plus partition.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(cursor), wanted.data() + disk.size() + part.size());
    EXPECT_EQ(cursor->SubType, MEDIA_FILEPATH_DP);

    // A node that only matches in part is no match: the disk is the best.
    auto other_part = simfw::dp::node(MEDIA_DEVICE_PATH, 1, "partition-9999", 14);
    auto other = simfw::dp::path({disk, other_part});
    cursor = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(other.data());
    ASSERT_EQ(bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &cursor, &device), EFI_SUCCESS);
    EXPECT_EQ(device, disk_handle);

    // Only handles with the protocol count.
    cursor = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(wanted.data());
    // No handle has the RNG protocol. The failure leaves the cursor where it started.
    EXPECT_EQ(bs->LocateDevicePath(&EFI_RNG_PROTOCOL_GUID, &cursor, &device), EFI_NOT_FOUND);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(cursor), wanted.data());

    // Initrd-style lookup: a vendor media path alone.
    EFI_HANDLE initrd = m.install_device_path(nullptr, simfw::dp::path({simfw::dp::vendor_media(HALVO_EFI_INITRD_MEDIA_GUID)}));
    m.install_protocol(initrd, EFI_LOAD_FILE2_PROTOCOL_GUID, &load_file);
    auto query = simfw::dp::path({simfw::dp::vendor_media(HALVO_EFI_INITRD_MEDIA_GUID)});
    cursor = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(query.data());
    // A query that is a single vendor media node matches whole, so the cursor ends on the end
    // node.
    ASSERT_EQ(bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &cursor, &device), EFI_SUCCESS);
    EXPECT_EQ(device, initrd);
    EXPECT_EQ(cursor->Type, END_DEVICE_PATH_TYPE);
}

TEST(SimfwLoadedImage, LoadOptionsAsTextOrRawBytes) {
    simfw::Machine m;
    // u"quiet" is 5 UTF-16 units plus the NUL, 6 * 2 = 12 bytes; index 4 is the final 't'.
    m.set_load_options(u"quiet");
    EXPECT_EQ(m.loaded_image().LoadOptionsSize, 12u);
    EXPECT_EQ(static_cast<const char16_t*>(m.loaded_image().LoadOptions)[4], u't');
    // Raw options are stored as given: 3 bytes, with no terminator added.
    m.set_load_options_raw({'a', 0, 'b'});
    EXPECT_EQ(m.loaded_image().LoadOptionsSize, 3u);
    // Empty raw options clear the pointer rather than leaving an empty buffer.
    m.set_load_options_raw({});
    EXPECT_EQ(m.loaded_image().LoadOptions, nullptr);
}

}  // namespace
