// Generic device-path node header.
#pragma once

#include "efi_base.h"

// Length is a two-byte little-endian array, so the header stays 4 bytes with no alignment. It
// counts the whole node, including this header. A path ends at a node of type 0x7F and subtype
// 0xFF.
struct EFI_DEVICE_PATH_PROTOCOL {
    UINT8 Type;
    UINT8 SubType;
    UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
constexpr UINT8 MEDIA_VENDOR_DP = 0x03;
constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

// Vendor-defined media node: header, then the vendor GUID.
struct VENDOR_DEVICE_PATH {
    // A 4-byte header plus a 16-byte GUID, so such a node's Length is 20.
    EFI_DEVICE_PATH_PROTOCOL Header;
    EFI_GUID Guid;
};
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);

// Both functions return a firmware-allocated path, or NULL when the text cannot be converted.
struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
    EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* ConvertTextToDeviceNode)(const CHAR16* TextDeviceNode);
    EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* ConvertTextToDevicePath)(const CHAR16* TextDevicePath);
};
static_assert(offsetof(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL, ConvertTextToDevicePath) == 8);
