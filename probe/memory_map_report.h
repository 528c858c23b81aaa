// The published memory map: that /chosen describes it truly, what became of
// the runtime regions' virtual addresses, and the memory the kernel and its
// device tree were given.
#pragma once

#include <stdint.h>

#include "probe_context.h"

void report_memory_map(ProbeContext& context);

// "<key>=<memory type>" (decimal) of the descriptor holding address, or
// "unmapped"; nothing when the published map cannot be walked. Lets each
// table's section show what memory the kernel has to keep for the table.
void report_type_at(const ProbeContext& context, const char* key, uint64_t address);
