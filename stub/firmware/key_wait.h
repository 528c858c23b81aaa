// Waits for a key press or until a timeout (microseconds) runs out.
#pragma once

#include "uefi/efi.h"

// EFI_SUCCESS with the key read, EFI_TIMEOUT, EFI_UNSUPPORTED without ConIn,
// or the failing service's status.
EFI_STATUS efi_wait_key_or_timeout(uint64_t timeout_us, EFI_INPUT_KEY* key);
