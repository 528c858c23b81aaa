// The command line built into the image. It is only scanned for the stub's
// options when the load options give an empty line; it never becomes the
// kernel's command line.
#pragma once

#include "uefi/efi_base.h"

extern const char builtin_cmdline_utf8[];
extern const CHAR16 builtin_cmdline_utf16[];  // the same text in 16-bit units
