/*
 * Reads the current exception level, that level's system control register and the interrupt mask
 * bits, and reports them together with the four entry registers.
 */
#include "cpu_report.h"

#include "report.h"

namespace {

uint64_t current_el() {
    uint64_t value;
    asm volatile("mrs %0, CurrentEL" : "=r"(value));
    // CurrentEL holds the level in bits 3:2, so a raw 0x8 gives EL2.
    return (value >> 2) & 3;
}

// Only EL2 reads sctlr_el2; every other level, EL3 included, reads sctlr_el1.
uint64_t system_control(uint64_t el) {
    uint64_t value;
    if (el == 2)
        asm volatile("mrs %0, sctlr_el2" : "=r"(value));
    else
        asm volatile("mrs %0, sctlr_el1" : "=r"(value));
    return value;
}

uint64_t interrupt_masks() {
    uint64_t value;
    asm volatile("mrs %0, daif" : "=r"(value));
    return value;
}

}  // namespace

void report_entry_registers(uint64_t x0, uint64_t x1, uint64_t x2, uint64_t x3) {
    report_hex("entry.x0", x0);
    report_hex("entry.x1", x1);
    report_hex("entry.x2", x2);
    report_hex("entry.x3", x3);
    // A nonzero x1, x2 or x3 fails the check; x0 is only reported.
    if (x1 != 0 || x2 != 0 || x3 != 0) report_failed_check("entry_registers");
}

void report_cpu_state() {
    const uint64_t el = current_el();
    report_dec("cpu.el", el);
    const uint64_t sctlr = system_control(el);
    // SCTLR bit 0 is the MMU enable, bit 2 the data cache enable and bit 12 the instruction cache
    // enable.
    report_yes_no("cpu.mmu", sctlr & 1);
    report_yes_no("cpu.dcache", sctlr & (1u << 2));
    report_yes_no("cpu.icache", sctlr & (1u << 12));
    report_hex("cpu.daif", interrupt_masks());
}
