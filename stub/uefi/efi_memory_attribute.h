// EFI_MEMORY_ATTRIBUTE_PROTOCOL.
#pragma once

#include "efi_base.h"

// Each call works on a physical range given as base and length. GetMemoryAttributes writes through
// a pointer; the other two take the attribute bits by value.
struct EFI_MEMORY_ATTRIBUTE_PROTOCOL {
    EFI_STATUS(EFIAPI* GetMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This, EFI_PHYSICAL_ADDRESS BaseAddress,
                                            UINT64 Length, UINT64* Attributes);
    EFI_STATUS(EFIAPI* SetMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This, EFI_PHYSICAL_ADDRESS BaseAddress,
                                            UINT64 Length, UINT64 Attributes);
    EFI_STATUS(EFIAPI* ClearMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This, EFI_PHYSICAL_ADDRESS BaseAddress,
                                              UINT64 Length, UINT64 Attributes);
};
// Three 8-byte entries with nothing between them.
static_assert(offsetof(EFI_MEMORY_ATTRIBUTE_PROTOCOL, ClearMemoryAttributes) == 0x10);
