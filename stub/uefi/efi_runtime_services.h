// Runtime services table, members in the order UEFI defines them.
#pragma once

#include "efi_base.h"

// Written by GetTime alongside the time, through its second argument.
struct EFI_TIME_CAPABILITIES {
    UINT32 Resolution;
    UINT32 Accuracy;
    BOOLEAN SetsToZero;
};

// Only pointers to capsule headers appear, so an incomplete type is enough.
struct EFI_CAPSULE_HEADER;

// The header takes 0x18 bytes and each service one 8-byte slot. For example, SetVirtualAddressMap
// is the fifth entry: 0x18 + 4 × 8 = 0x38.
struct EFI_RUNTIME_SERVICES {
    EFI_TABLE_HEADER Hdr;
    EFI_STATUS(EFIAPI* GetTime)(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities);
    EFI_STATUS(EFIAPI* SetTime)(EFI_TIME* Time);
    EFI_STATUS(EFIAPI* GetWakeupTime)(BOOLEAN* Enabled, BOOLEAN* Pending, EFI_TIME* Time);
    EFI_STATUS(EFIAPI* SetWakeupTime)(BOOLEAN Enable, EFI_TIME* Time);
    EFI_STATUS(EFIAPI* SetVirtualAddressMap)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                             UINT32 DescriptorVersion, EFI_MEMORY_DESCRIPTOR* VirtualMap);
    EFI_STATUS(EFIAPI* ConvertPointer)(UINTN DebugDisposition, void** Address);
    // Attributes and DataSize are passed by pointer, so the firmware can report them back.
    EFI_STATUS(EFIAPI* GetVariable)(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                                    UINTN* DataSize, void* Data);
    EFI_STATUS(EFIAPI* GetNextVariableName)(UINTN* VariableNameSize, CHAR16* VariableName, EFI_GUID* VendorGuid);
    // Unlike GetVariable, Attributes and DataSize go in by value and the data is const.
    EFI_STATUS(EFIAPI* SetVariable)(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                    UINTN DataSize, const void* Data);
    EFI_STATUS(EFIAPI* GetNextHighMonotonicCount)(UINT32* HighCount);
    // The only entry in the table that returns no status.
    void(EFIAPI* ResetSystem)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, void* ResetData);
    EFI_STATUS(EFIAPI* UpdateCapsule)(EFI_CAPSULE_HEADER** CapsuleHeaderArray, UINTN CapsuleCount,
                                      EFI_PHYSICAL_ADDRESS ScatterGatherList);
    EFI_STATUS(EFIAPI* QueryCapsuleCapabilities)(EFI_CAPSULE_HEADER** CapsuleHeaderArray, UINTN CapsuleCount,
                                                 UINT64* MaximumCapsuleSize, EFI_RESET_TYPE* ResetType);
    EFI_STATUS(EFIAPI* QueryVariableInfo)(UINT32 Attributes, UINT64* MaximumVariableStorageSize,
                                          UINT64* RemainingVariableStorageSize, UINT64* MaximumVariableSize);
};
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetTime) == 0x18);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 0x38);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 0x48);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 0x58);
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 0x68);
// 0x88 = the 0x18-byte header plus 14 entries of 8 bytes.
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 0x88);
