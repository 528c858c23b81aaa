// The vendor media device path on which a boot manager or the firmware
// offers the initial RAM disk through EFI_LOAD_FILE2_PROTOCOL.
#pragma once

#include "uefi/efi.h"

// One vendor media node naming HALVO_EFI_INITRD_MEDIA_GUID, then the end node.
struct InitrdMediaDevicePath {
    VENDOR_DEVICE_PATH vendor;
    EFI_DEVICE_PATH_PROTOCOL end;
};
static_assert(sizeof(InitrdMediaDevicePath) == 24);
static_assert(offsetof(InitrdMediaDevicePath, end) == 20);

extern const InitrdMediaDevicePath initrd_media_device_path;
