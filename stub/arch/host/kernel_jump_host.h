// Host stand-in for the branch into the kernel: it hands control back to the
// test (through longjmp) with what the kernel would have been given.
#pragma once

#include <setjmp.h>
#include <stdint.h>

struct HostKernelJump {
    bool armed;
    bool jumped;
    jmp_buf resume;
    uint64_t entry;
    uint64_t args[4];
};

extern HostKernelJump host_kernel_jump;
