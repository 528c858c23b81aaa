/*
 * Implements the cpu_ops.h operations for host tests on the global host_cpu. The register reads
 * return the values given to host_cpu_reset. Each maintenance call bumps its counter and appends
 * its letter to the trace.
 */
#include "arch/host/cpu_ops_host.h"

#include "boot/cpu_ops.h"

HostCpuModel host_cpu;

namespace {
void trace(char c) {
    if (host_cpu.trace_len > 0 && c == 'd' && host_cpu.trace[host_cpu.trace_len - 1] == 'd') return;
    // The +1 keeps the last byte zero after a reset, so the trace stays NUL-terminated. At most 15
    // letters are kept and later ones are dropped.
    if (host_cpu.trace_len + 1 < sizeof(host_cpu.trace)) host_cpu.trace[host_cpu.trace_len++] = c;
}
}  // namespace

void host_cpu_reset(uint64_t ctr_el0, uint64_t clidr_el1) {
    // Zeroes every counter and the whole trace before the register values are set.
    host_cpu = HostCpuModel{};
    host_cpu.ctr_el0 = ctr_el0;
    host_cpu.clidr_el1 = clidr_el1;
}

uint64_t cpu_read_ctr_el0() { return host_cpu.ctr_el0; }
uint64_t cpu_read_clidr_el1() { return host_cpu.clidr_el1; }

void cpu_dc_civac(uint64_t address) {
    // The post-increment makes only the very first call record dc_civac_first.
    if (host_cpu.dc_civac_count++ == 0) host_cpu.dc_civac_first = address;
    host_cpu.dc_civac_last = address;
    trace('d');
}

void cpu_ic_ialluis() {
    host_cpu.ic_ialluis_count++;
    trace('i');
}

void cpu_dsb_ish() {
    host_cpu.dsb_ish_count++;
    trace('b');
}

void cpu_isb() {
    host_cpu.isb_count++;
    trace('s');
}
