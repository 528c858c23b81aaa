// The processor state and argument registers the kernel is entered with.
#pragma once

#include <stdint.h>

void report_entry_registers(uint64_t x0, uint64_t x1, uint64_t x2, uint64_t x3);
void report_cpu_state();
