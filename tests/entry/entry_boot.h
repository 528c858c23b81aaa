// Starting the image's entry point on a simulated machine, as the firmware
// would, and catching the branch into the kernel.
#pragma once

#include <setjmp.h>

#include "arch/host/kernel_jump_host.h"
#include "boot/entry.h"
#include "simfw/machine.h"

namespace boot_test {

struct BootOutcome {
    bool jumped = false;
    EFI_STATUS status = EFI_SUCCESS;  // what the entry returned, when it did
    uint64_t entry = 0;               // where the kernel was entered
    uint64_t args[4] = {};
};

// Runs the entry to its end: a return to the firmware, or the branch.
inline BootOutcome start_image(simfw::Machine& machine, EFI_HANDLE image_handle) {
    host_kernel_jump.armed = true;
    if (setjmp(host_kernel_jump.resume) != 0) {
        BootOutcome jumped{true, EFI_SUCCESS, host_kernel_jump.entry, {}};
        for (int i = 0; i < 4; i++) jumped.args[i] = host_kernel_jump.args[i];
        return jumped;
    }
    const EFI_STATUS status = efi_app_entry(image_handle, machine.system_table());
    host_kernel_jump.armed = false;
    return BootOutcome{false, status, 0, {}};
}

}  // namespace boot_test
