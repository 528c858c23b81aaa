// The few AArch64 system-register reads and cache/barrier instructions the
// stub needs; the host build records them instead so tests can see them.
#pragma once

#include <stdint.h>

uint64_t cpu_read_ctr_el0();
uint64_t cpu_read_clidr_el1();
void cpu_dc_civac(uint64_t address);
void cpu_ic_ialluis();
void cpu_dsb_ish();
void cpu_isb();
