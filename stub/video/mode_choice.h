// The display mode that display_request asks for, and setting it.
#pragma once

#include "uefi/efi.h"

// For a Resolution request: the current mode when it matches (tested without
// the usability check), else the lowest-numbered usable mode that does; with
// no match "Couldn't find requested mode" is reported and the current mode
// returned.
uint32_t efi_find_mode_matching_resolution(EFI_GRAPHICS_OUTPUT_PROTOCOL* display);

// For a ModeNumber request: mode N when it exists, its information can be
// read and it is usable; otherwise the error is reported and the current
// mode returned.
uint32_t efi_choose_mode_number(EFI_GRAPHICS_OUTPUT_PROTOCOL* display, uint32_t mode);

// For an Auto request: the usable mode of the largest area, a greater depth
// deciding between equal areas; among equals the current mode, then the
// lowest number.
uint32_t efi_choose_largest_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* display);

// Carries out display_request on the display: chooses the mode by the
// request's kind and sets it when it differs from the current one (a failed
// SetMode is reported; the display then stays in whatever mode the firmware
// reports). Kind None, or a kind it does not know, leaves the display alone.
void efi_apply_display_request(EFI_GRAPHICS_OUTPUT_PROTOCOL* display);
