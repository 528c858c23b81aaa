// The EFI system table named in /chosen and its configuration tables, among
// them the published memory map, which must be the record /chosen points into.
#pragma once

#include "probe_context.h"

void report_system_table(const ProbeContext& context);
