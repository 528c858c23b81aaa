// A pause for the test harness: the probe says what it waits for and stays
// until the harness sends one byte over the serial line (or a time-out), so
// that the harness can look at the machine meanwhile (a screendump of what a
// report section has drawn). Tests ask for it on the kernel command line
// with the word "probe.wait=<what>"; the harness answers "PROBE WAIT <what>"
// with its action and then the byte (tests/e2e/qemu_boot.py,
// screendump_at_probe_wait).
#pragma once

#include "probe_context.h"

// Prints "PROBE WAIT <what>" and waits for the byte. A missing byte fails
// the check "harness_wait" after HARNESS_WAIT_MS; false then.
bool report_wait_for_harness(const char* what);

// Calls report_wait_for_harness when /chosen's bootargs hold
// "probe.wait=<what>"; does nothing otherwise.
void wait_for_harness_if_asked(const ProbeContext& context);
