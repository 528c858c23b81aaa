/*
 * Replaces the branch into the kernel for host tests. A waiting test sets armed and a resume
 * point; the call records the entry point and the arguments, then longjmps back to that point.
 */
#include "arch/host/kernel_jump_host.h"

#include <stdio.h>
#include <stdlib.h>

#include "handover/kernel_jump.h"

HostKernelJump host_kernel_jump;

extern "C" void jump_to_kernel(uint64_t entry, uint64_t devicetree) {
    if (!host_kernel_jump.armed) {
        fprintf(stderr, "jump_to_kernel reached without a test waiting for it\n");
        abort();
    }
    // The flag is cleared before jumping back, so a second jump without re-arming aborts.
    host_kernel_jump.armed = false;
    host_kernel_jump.jumped = true;
    host_kernel_jump.entry = entry;
    host_kernel_jump.args[0] = devicetree;
    // Only the first argument carries a value, the devicetree; the remaining three are zero.
    host_kernel_jump.args[1] = host_kernel_jump.args[2] = host_kernel_jump.args[3] = 0;
    longjmp(host_kernel_jump.resume, 1);
}
