// The firmware's TCG2 final-events table: the events logged after the
// event log was first handed out, which is where measurements made late in
// the boot (the RAM disk's) are found.
#pragma once

#include "probe_context.h"

void report_final_events(const ProbeContext& context);
