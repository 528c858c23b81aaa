// Internal to the formatting engine: digit conversion without any division
// instruction (the AArch64 build must not depend on how the compiler lowers
// '/' and '%', and 64-bit division is slow on small cores).
#pragma once

#include <stdint.h>

// Stores value mod 10000 as four decimal digits in the four bytes before
// end and returns value div 10000. Exact for every value below 1,128,869,999.
uint32_t digits4_split(char* end, uint32_t value);

// Stores the four decimal digits of value (below 10000), leading zeros
// included, in the four bytes before end.
void digits4_write(char* end, uint32_t value);

// Writes the digits of value in base 8, 10 or 16 backwards from end and
// returns the first digit. The value 0 has no digits (the result is end).
// Needs up to 22 bytes before end (octal of the largest value). lower_hex is
// OR-ed into the hexadecimal digits ('A'-'F' become 'a'-'f' with 0x20).
char* format_unsigned_digits(char* end, uint64_t value, uint32_t base, uint8_t lower_hex);
