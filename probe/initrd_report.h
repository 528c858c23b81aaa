// The RAM-disk table: where the initial RAM disk lies and what it holds.
#pragma once

#include "probe_context.h"

void report_initrd(const ProbeContext& context);
