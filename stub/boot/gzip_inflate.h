// Decompression of the payload's gzip member straight into the kernel's pages.
#pragma once

#include <stdint.h>

// Prints "ERROR: EFI decompressor: <text>".
void decomp_report_error(const char* text);

// The input refill: the whole payload is handed over at once, so there is
// never more input.
int64_t decomp_no_more_input(void* buffer, uint64_t size);

// 0 when the DEFLATE stream ended; negative on failure.
int gzip_member_inflate(int64_t in_len, void* out, uint64_t out_len);
