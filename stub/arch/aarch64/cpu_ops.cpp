/*
 * Each function wraps a single AArch64 instruction in inline assembly. The cache and barrier
 * operations carry a memory clobber, so the compiler neither keeps memory values in registers
 * across them nor moves loads or stores past them.
 */
#include "boot/cpu_ops.h"

uint64_t cpu_read_ctr_el0() {
    uint64_t value;
    asm volatile("mrs %0, ctr_el0" : "=r"(value));
    return value;
}

uint64_t cpu_read_clidr_el1() {
    uint64_t value;
    asm volatile("mrs %0, clidr_el1" : "=r"(value));
    return value;
}

void cpu_dc_civac(uint64_t address) { asm volatile("dc civac, %0" : : "r"(address) : "memory"); }

void cpu_ic_ialluis() { asm volatile("ic ialluis" : : : "memory"); }

void cpu_dsb_ish() { asm volatile("dsb ish" : : : "memory"); }

void cpu_isb() { asm volatile("isb" : : : "memory"); }
