// The printf-style formatting engine behind every console message and the
// command-line conversion. Bounded output, no allocation, no state.
//
// Grammar: flags '-', '+', ' ', '#', '0'; width and precision as digits or
// '*'; lengths hh, h, l, ll; conversions c s d i u o x X p and "%%". %ls and
// %lc take UTF-16 text and produce UTF-8. Any other conversion character
// ends the output.
#pragma once

#include <stdarg.h>
#include <stdint.h>

// Formats into buf, storing output byte k only when k < size, and ends the
// stored text with a NUL at buf[min(count, size - 1)] (nothing at all is
// stored when size is 0). Returns the length of the full output, stored or
// not, so a result of size or more means the text was cut.
int32_t format_text_va(char* buf, uint64_t size, const char* fmt, va_list args);
int32_t format_text(char* buf, uint64_t size, const char* fmt, ...);
