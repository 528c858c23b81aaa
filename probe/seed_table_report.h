// The random-seed table: its length and its seed bytes.
#pragma once

#include "probe_context.h"

void report_seed_table(const ProbeContext& context);
