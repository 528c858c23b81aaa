// EFI_LOADED_IMAGE_PROTOCOL.
#pragma once

#include "efi_base.h"
#include "efi_device_path.h"

// A forward declaration is enough, because the protocol holds only a pointer to the system table.
struct EFI_SYSTEM_TABLE;

struct EFI_LOADED_IMAGE_PROTOCOL {
    UINT32 Revision;
    EFI_HANDLE ParentHandle;
    EFI_SYSTEM_TABLE* SystemTable;
    EFI_HANDLE DeviceHandle;
    EFI_DEVICE_PATH_PROTOCOL* FilePath;
    void* Reserved;
    UINT32 LoadOptionsSize;
    void* LoadOptions;
    void* ImageBase;
    UINT64 ImageSize;
    EFI_MEMORY_TYPE ImageCodeType;
    EFI_MEMORY_TYPE ImageDataType;
    EFI_STATUS(EFIAPI* Unload)(EFI_HANDLE ImageHandle);
};
// Revision is padded to 8 bytes before ParentHandle, and LoadOptionsSize is padded the same way,
// so LoadOptions sits at 0x38 rather than 0x34.
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 0x18);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 0x30);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 0x38);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 0x40);
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 0x60);
