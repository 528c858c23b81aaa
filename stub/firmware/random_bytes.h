// Random bytes from the firmware's EFI_RNG_PROTOCOL, default algorithm.
#pragma once

#include "uefi/efi.h"

// EFI_NOT_FOUND when the firmware has no random-number protocol.
EFI_STATUS efi_get_random_bytes(uint64_t size, void* buffer);
