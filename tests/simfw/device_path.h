// Device paths as byte sequences, for describing devices in tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "uefi/efi.h"

namespace simfw::dp {

using Bytes = std::vector<uint8_t>;

// One node: 4-byte header (type, subtype, length) then the payload.
Bytes node(UINT8 type, UINT8 subtype, const void* payload = nullptr, size_t payload_size = 0);
Bytes vendor_media(const EFI_GUID& guid);         // MEDIA_DEVICE_PATH / MEDIA_VENDOR_DP
Bytes vendor_hardware(const EFI_GUID& guid);      // HARDWARE_DEVICE_PATH (1) / HW_VENDOR_DP (4)
Bytes file_path(std::u16string_view path);        // MEDIA_FILEPATH_DP, NUL-terminated UTF-16
Bytes end();                                      // END_DEVICE_PATH_TYPE / END_ENTIRE
// The nodes of a disk's partition: "PciRoot(uid)", "Pci(device,function)",
// "HD(partition,MBR,signature,start,sectors)" in their text form.
Bytes pci_root(UINT32 uid);                       // ACPI_DEVICE_PATH, HID PNP0A03
Bytes pci(UINT8 device, UINT8 function);          // HARDWARE_DEVICE_PATH / HW_PCI_DP
Bytes hard_drive_mbr(UINT32 partition, UINT32 signature, UINT64 start_lba, UINT64 sectors);
// The nodes concatenated, with an end node appended.
Bytes path(std::initializer_list<Bytes> nodes);

// Size of a device path up to (not including) its first end node; -1 when a
// node is malformed (length < 4) or no end node occurs within max_bytes.
long long size_without_end(const void* path, size_t max_bytes = 64 * 1024);

}  // namespace simfw::dp
