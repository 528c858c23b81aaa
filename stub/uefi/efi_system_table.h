// The EFI system table.
#pragma once

#include "efi_base.h"
#include "efi_boot_services.h"
#include "efi_console.h"
#include "efi_runtime_services.h"

constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ULL;  // "IBI SYST"

// The 0x18-byte header comes first, so FirmwareVendor starts at 0x18.
struct EFI_SYSTEM_TABLE {
    EFI_TABLE_HEADER Hdr;
    CHAR16* FirmwareVendor;
    // Four bytes here plus four of padding put ConsoleInHandle at 0x28, and hence ConIn at 0x30.
    UINT32 FirmwareRevision;
    EFI_HANDLE ConsoleInHandle;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
    EFI_HANDLE ConsoleOutHandle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
    EFI_HANDLE StandardErrorHandle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
    EFI_RUNTIME_SERVICES* RuntimeServices;
    // The video code reaches pool allocation, handle lookup and Stall through this pointer.
    EFI_BOOT_SERVICES* BootServices;
    UINTN NumberOfTableEntries;
    EFI_CONFIGURATION_TABLE* ConfigurationTable;
};
static_assert(offsetof(EFI_SYSTEM_TABLE, ConIn) == 0x30);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 0x40);
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 0x58);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 0x60);
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 0x68);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 0x70);
// The table ends right after the ConfigurationTable pointer.
static_assert(sizeof(EFI_SYSTEM_TABLE) == 0x78);
