// The item "list": every mode of the chosen display on the console, then a
// pause of up to 10 seconds so the list can be read.
#pragma once

#include "uefi/efi.h"

// Prints the modes, waits for a key or 10 seconds (10 seconds too when no key
// can be read), and returns the display's current mode number as it was on
// entry, so that the display keeps its mode.
uint32_t efi_show_modes_and_wait(EFI_GRAPHICS_OUTPUT_PROTOCOL* display);
