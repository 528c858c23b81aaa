// Internal to the formatting engine: UTF-16 text (%ls, %lc) measured and
// written as UTF-8.
#pragma once

#include <stdint.h>

#include "firmware/format_sink.h"
#include "uefi/efi_base.h"

// The UTF-8 length of the leading characters of text that fit whole within
// limit bytes. Stops at the first character that does not fit, or at a 0
// unit. A high surrogate is taken only when four bytes remain, and no unit
// is read once limit bytes are reached, so a caller can bound the read of
// text that has no terminator.
uint64_t utf16_measure_utf8(const CHAR16* text, int64_t limit);

// Produces the measured bytes of text into sink. A character that would not
// end before the buffer's last byte is not stored: a 0 goes in its first
// position instead, so the stored text never ends in a partial sequence.
void utf16_write_utf8(FormatSink& sink, const CHAR16* text, uint64_t length);
