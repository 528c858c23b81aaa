// The memory-reservation list head: where it lies, the memory it lies in and
// its 16 bytes, which the stub hands over empty for the kernel to fill.
#pragma once

#include "probe_context.h"

// Reports "reservation.table" ("absent" or the head's address),
// "reservation.memory_type" and "reservation.bytes" (hex digits).
void report_reservation_table(const ProbeContext& context);
