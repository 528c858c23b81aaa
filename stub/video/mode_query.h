// One mode's information from a display, without keeping the firmware's
// record: QueryMode hands out pool that is freed as soon as it is copied.
#pragma once

#include "uefi/efi.h"

// QueryMode(mode) into *info (the UEFI 2.x record's fields); the firmware's
// record is freed before returning. QueryMode's status; *info is untouched
// on failure.
EFI_STATUS efi_query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* display, uint32_t mode,
                          EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info);

// Whether the stub can describe a mode of this format: a linear framebuffer
// with a known pixel layout (not PixelBltOnly, nothing beyond).
inline bool pixel_format_usable(EFI_GRAPHICS_PIXEL_FORMAT format) { return format <= PixelBitMask; }
