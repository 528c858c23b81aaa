// The kernel command line from the loaded image's 16-bit load options.
#pragma once

#include "uefi/efi.h"

// Measures the raw load options, then converts the units before the first
// NUL or line feed into a new NUL-terminated UTF-8 pool string of at most
// CMDLINE_UTF8_MAX bytes (possibly empty). Returns null when the pool
// allocation fails; the measurement has happened all the same.
char* efi_load_options_to_utf8(const EFI_LOADED_IMAGE_PROTOCOL* loaded_image);
