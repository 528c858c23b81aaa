// EFI_RNG_PROTOCOL.
#pragma once

#include "efi_base.h"

typedef EFI_GUID EFI_RNG_ALGORITHM;

// GetInfo takes the list size through a pointer and fills a list of algorithm GUIDs. GetRNG writes
// RNGValueLength bytes to RNGValue.
struct EFI_RNG_PROTOCOL {
    EFI_STATUS(EFIAPI* GetInfo)(EFI_RNG_PROTOCOL* This, UINTN* RNGAlgorithmListSize,
                                EFI_RNG_ALGORITHM* RNGAlgorithmList);
    EFI_STATUS(EFIAPI* GetRNG)(EFI_RNG_PROTOCOL* This, const EFI_RNG_ALGORITHM* RNGAlgorithm, UINTN RNGValueLength,
                               UINT8* RNGValue);
};
static_assert(offsetof(EFI_RNG_PROTOCOL, GetRNG) == 8);
