// Text output on the firmware console (ConOut). Works only while boot
// services last; nothing is written once they are gone.
#pragma once

#include "uefi/efi.h"

// Writes NUL-terminated UTF-8 text as UTF-16, a line feed becoming CR LF.
// Invalid or overlong sequences go out byte by byte (ISO 8859-1 reading).
// Text is sent in chunks of at most 127 units; a CR LF pair and a surrogate
// pair never straddle two chunks.
void efi_con_out_write_utf8(const char* text);

// One OutputString call on ConOut.
EFI_STATUS efi_con_out_write_utf16(const CHAR16* text);
