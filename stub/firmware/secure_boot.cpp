/*
 * Works out the Secure Boot state from SecureBoot, SetupMode and a first-stage loader's
 * MokSBStateRT. The result is stored in secure_boot_state_cache, so the variables are read and the
 * messages logged only on the first call.
 */
#include "firmware/secure_boot.h"

#include "firmware/console_log.h"
#include "firmware/variables.h"

SecureBootState secure_boot_state_cache;

SecureBootState efi_secure_boot_state() {
    if (secure_boot_state_cache != SecureBootState::Undetermined) return secure_boot_state_cache;

    UINT8 secure_boot;
    UINTN size = 1;
    EFI_STATUS status = efi_read_variable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, nullptr, &size, &secure_boot);
    // A missing SecureBoot variable means Off.
    if (status == EFI_NOT_FOUND) return secure_boot_state_cache = SecureBootState::Off;
    if (EFI_ERROR(status)) {
        // Indeterminate is also cached, so later calls return it without logging again.
        secure_boot_state_cache = SecureBootState::Indeterminate;
        efi_log(LOG_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
        return SecureBootState::Indeterminate;
    }

    UINT8 setup_mode = 0;
    size = 1;
    // The status is ignored; since setup_mode starts at 0, a failed read counts as not in setup
    // mode.
    efi_read_variable(u"SetupMode", &EFI_GLOBAL_VARIABLE, nullptr, &size, &setup_mode);
    if (secure_boot == 0 || setup_mode == 1) return secure_boot_state_cache = SecureBootState::Off;

    secure_boot_state_cache = SecureBootState::On;
    // A first-stage loader that was told to skip verification leaves a
    // volatile "MokSBStateRT" of 1; a non-volatile one may have been planted.
    UINT8 mok_state;
    UINT32 attributes;
    size = 1;
    status = efi_read_variable(u"MokSBStateRT", &FIRST_STAGE_VENDOR_GUID, &attributes, &size, &mok_state);
    // Off is chosen only when the read succeeds, the variable is volatile, and its value is
    // exactly 1.
    if (!EFI_ERROR(status) && !(attributes & EFI_VARIABLE_NON_VOLATILE) && mok_state == 1)
        return secure_boot_state_cache = SecureBootState::Off;

    efi_log(LOG_INFO "UEFI Secure Boot is enabled.\n");
    return SecureBootState::On;
}
