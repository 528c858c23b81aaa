// Levelled console messages.
//
// A format may begin with a level marker, the byte 0x01 and a level
// character: write efi_log(LOG_ERROR "ERROR: Failed ...\n"). A levelled
// message prints only when its level is below stub_log_threshold, after the
// prefix "EFI stub: ". Text without a marker, and continuation lines, always
// print, without the prefix.
#pragma once

#include <stdint.h>

#define LOG_MARKER "\x01"
#define LOG_ERROR LOG_MARKER "3"
#define LOG_WARNING LOG_MARKER "4"
#define LOG_INFO LOG_MARKER "6"
#define LOG_CONTINUATION LOG_MARKER "c"

// The message threshold: 5 at load (errors and warnings print), 4 after
// "quiet" (errors only), 10 after "efi=debug" (everything).
extern int32_t stub_log_threshold;

// Formats (see format_text.h) into a 256-byte buffer and writes it out.
// Returns 0 when the threshold dropped the message, the length of the text
// (marker and prefix not counted) when it printed whole, and -1 when it was
// longer than 255 bytes and cut, after "[Message truncated]\n".
int32_t efi_log(const char* fmt, ...);

// Byte 1 of a format whose byte 0 is 0x01 when it is a level character
// ('0' to '7' or 'c'), else 0.
char log_marker_level(const char* fmt);
