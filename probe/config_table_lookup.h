// Finding a configuration table the way the kernel does: through the EFI
// system table that /chosen names.
#pragma once

#include <stdint.h>

#include "probe_context.h"
#include "uefi/efi_base.h"

// The physical address of the first table with this GUID; 0 when there is
// none, or no usable system table.
uint64_t find_config_table(const ProbeContext& context, const EFI_GUID& guid);

// The same, reporting the address under key ("seed.table", say), or
// "absent" when there is no such table.
uint64_t find_and_report_config_table(const ProbeContext& context, const EFI_GUID& guid, const char* key);
