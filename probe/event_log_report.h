// The event-log table: its format and lengths, the zero bytes after the
// log, its crypto-agile events, and the firmware's final-events table as it
// stands now, so that a test can tell which of its events the copy counted.
#pragma once

#include "probe_context.h"

void report_event_log(const ProbeContext& context);
