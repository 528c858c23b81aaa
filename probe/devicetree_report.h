// The device tree the kernel was handed: its header, the root's shape and
// children, and every /chosen property the stub sets.
#pragma once

#include "probe_context.h"

void report_devicetree(ProbeContext& context);
