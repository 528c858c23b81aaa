// Number readers for command-line text. No sign or blank skipping unless
// stated, no overflow check: values wrap modulo 2^64.
#pragma once

#include <stdint.h>

// Reads digits of the base ('0'-'9', 'A'-'F', 'a'-'f' whose value is below
// the base). Base 0 chooses: "0x" followed by a hexadecimal digit is base
// 16, a leading '0' base 8, else base 10; base 16 skips a leading "0x" in
// any case. *end (when end is not null) receives the first byte not used.
uint64_t parse_unsigned(const char* text, const char** end, uint32_t base);

// parse_unsigned, negated after a leading '-'.
int64_t parse_signed(const char* text, const char** end, uint32_t base);

// A base-0 number optionally followed by K, M, G, T, P or E (either case),
// which shift it left by 10 to 60 bits.
uint64_t read_size_with_unit(const char* text, const char** end);

// Reads one item of a comma-separated list at *cursor into *value (when
// value is not null). Returns 0 when there is no number, 1 for the last
// item, 2 when a ',' followed (the cursor moves past it) and 3 when a '-'
// followed (a range; the cursor stays on the '-').
int32_t read_list_integer(const char** cursor, int32_t* value);

// Reads a list such as "1,3-5,7" into values[1..capacity-1], expanding
// ranges, and stores the count in values[0]. With capacity 0 it only
// counts. The count covers whole ranges even beyond the array, so it can
// exceed capacity - 1. Returns where reading stopped.
const char* read_integer_ranges(const char* text, int32_t capacity, int32_t* values);
