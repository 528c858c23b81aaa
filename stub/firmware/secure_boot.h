// Whether UEFI Secure Boot is in force, decided once per boot.
#pragma once

#include <stdint.h>

enum class SecureBootState : uint32_t {
    Undetermined = 0,  // the empty cache only; never returned
    Indeterminate = 1,
    Off = 2,
    On = 3,
};

extern SecureBootState secure_boot_state_cache;

SecureBootState efi_secure_boot_state();
