// Writing a display's current mode into the screen-information table.
#pragma once

#include "tables/screen_table.h"
#include "uefi/efi.h"

// Fills screen (zero before) from the Mode record and its Info: size,
// framebuffer address, line length, colour fields, the fixed values of the
// format. Reads nothing back from the table.
void describe_display_mode(ScreenTable* screen, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode);
