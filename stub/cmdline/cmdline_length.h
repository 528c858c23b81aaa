// Measures how many UTF-8 bytes the command line in the 16-bit load options
// becomes, and where it must be cut when it is too long.
#pragma once

#include <stdint.h>

#include "uefi/efi_base.h"

// The command line's limit in bytes, its terminating NUL not included.
constexpr uint32_t CMDLINE_UTF8_MAX = 2047;

struct CmdlineLength {
    uint32_t bytes;  // what the line keeps
    bool truncated;  // the line crossed the limit and was cut back to bytes
};

// Counts the UTF-8 length of the line in the first units of text, which ends
// at a NUL or a line feed. A surrogate pair counts 4 bytes, a lone surrogate
// 3 (it becomes U+FFFD), a high surrogate in the last unit nothing. Once the
// count crosses CMDLINE_UTF8_MAX, the line is cut before the last blank
// outside double quotes (to nothing when there is none).
CmdlineLength cmdline_utf8_length(const CHAR16* text, uint64_t units);
