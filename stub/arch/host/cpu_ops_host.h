// Host stand-ins for the AArch64 cache operations: tests set the register
// values and read back what was done.
#pragma once

#include <stdint.h>

struct HostCpuModel {
    uint64_t ctr_el0;
    uint64_t clidr_el1;
    uint64_t dc_civac_count;
    uint64_t dc_civac_first;
    uint64_t dc_civac_last;
    uint64_t ic_ialluis_count;
    uint64_t dsb_ish_count;
    uint64_t isb_count;
    // Order of the last maintenance calls, as letters: 'd' clean, 'i' IC, 'b' DSB, 's' ISB
    // (a run of cleans records one 'd').
    char trace[16];
    unsigned trace_len;
};

extern HostCpuModel host_cpu;

void host_cpu_reset(uint64_t ctr_el0, uint64_t clidr_el1);
