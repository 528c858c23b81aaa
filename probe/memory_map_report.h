// The published memory map: that /chosen describes it truly, what became of
// the runtime regions' virtual addresses, and the memory the kernel and its
// device tree were given.
#pragma once

#include "probe_context.h"

void report_memory_map(ProbeContext& context);
