// The screen-information table: its fields as the kernel reads them, and a
// picture painted from nothing but those fields, for the harness to compare
// with a screendump (red, green, blue and white quadrants).
#pragma once

#include "probe_context.h"
#include "uefi/efi_base.h"

// The table's GUID, the probe's own copy: the stub keeps its copy in
// writable data.
inline constexpr EFI_GUID PROBE_SCREEN_TABLE_GUID = {
    0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};

// Reports "screen.present" and, when the table is there, its fields
// ("screen.width", "screen.red" as bits@shift, ...), then paints the quadrants.
void report_screen(const ProbeContext& context);
