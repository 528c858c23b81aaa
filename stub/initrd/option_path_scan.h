// Finding "initrd=" style options in the raw 16-bit load options and taking
// the path that follows each one. Pure text work, no firmware.
#pragma once

#include <stdint.h>

#include "uefi/efi_base.h"

// The first occurrence of the option's bytes in text[0, units), compared
// byte for byte, that still has a unit after it. Returns true and the index
// of that unit in *after, or false when there is none.
bool find_option_occurrence(const CHAR16* text, uint64_t units, const void* option, uint64_t option_bytes,
                            uint64_t* after);

// From text[from], skips '/' and '\' separators, then copies the path into
// name until a NUL, space or line feed (consumed, not copied), the end of
// the text, or FILE_PATH_MAX_UNITS copied units; name is NUL-terminated.
// Returns the index of the first unit not consumed.
uint64_t take_option_path(const CHAR16* text, uint64_t units, uint64_t from, CHAR16* name);

// Replaces every '/' with '\', the separator file protocols expect.
void use_backslash_separators(CHAR16* name);

// A place to change the load options before they are searched; the options
// are left as they are.
void load_options_hook(const void** options, uint64_t* size);
