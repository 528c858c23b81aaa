/*
 * Converts unsigned 64-bit values to digit strings in base 8, 10 or 16, written backwards from a
 * buffer's end, without any division. Decimal values are split into four 16-bit limbs, which fixed
 * constants recombine into five base-10,000 groups. digits4_split and digits4_write then expand
 * each group into four digits using multiply-and-shift reciprocals, and the leading zeros are
 * stripped afterwards. Hexadecimal and octal digits are peeled off the low bits by shifting.
 */
#include "firmware/format_digits.h"

namespace {

const char digit_table[17] = "0123456789ABCDEF";

// 64-bit decimal conversion in base-10,000 groups built from 16-bit limbs:
// 2^16 = 6*10^4 + 5536, 2^32 = 42*10^8 + 9496*10^4 + 7296 and
// 2^48 = 281*10^12 + 4749*10^8 + 7671*10^4 + 656, so every partial sum
// stays below 2^32 (the largest, s1, is 1,125,520,955).
char* decimal_digits(char* end, uint64_t value) {
    // Zero produces no digits; the caller's precision supplies its single '0'.
    if (value == 0) return end;
    const uint32_t u0 = static_cast<uint32_t>(value & 0xFFFF);
    const uint32_t u1 = static_cast<uint32_t>((value >> 16) & 0xFFFF);
    const uint32_t u2 = static_cast<uint32_t>((value >> 32) & 0xFFFF);
    const uint32_t u3 = static_cast<uint32_t>(value >> 48);

    // Five four-digit groups fill exactly these 20 bytes, enough for 2^64-1; its top group is
    // 1844, so the final carry is below 10000 as digits4_write needs.
    char* area = end - 20;
    // Example: value 65536 gives u1 = 1, so this group is 5536 with carry 0, the next group is 6,
    // and stripping leaves "65536".
    uint32_t carry = digits4_split(area + 20, u0 + 5536 * u1 + 7296 * u2 + 656 * u3);
    carry = digits4_split(area + 16, carry + 6 * u1 + 9496 * u2 + 7671 * u3);
    carry = digits4_split(area + 12, carry + 42 * u2 + 4749 * u3);
    carry = digits4_split(area + 8, carry + 281 * u3);
    digits4_write(area + 4, carry);

    char* first = area;
    while (first < end && *first == '0') first++;
    return first;
}

}  // namespace

uint32_t digits4_split(char* end, uint32_t value) {
    // Multiplying by this constant and shifting right by 43 replaces division by 10000; for
    // example 123456 gives quotient 12 and writes "3456".
    const uint32_t quotient = static_cast<uint32_t>((static_cast<uint64_t>(value) * 0x346DC5D7u) >> 43);
    digits4_write(end, value - 10000 * quotient);
    return quotient;
}

void digits4_write(char* end, uint32_t value) {
    // v div 10 as (v * 3277) >> 15, exact for every v up to 16,388.
    for (int i = 0; i < 3; i++) {
        const uint32_t quotient = (value * 3277) >> 15;
        *--end = static_cast<char>('0' + (value - 10 * quotient));
        value = quotient;
    }
    *--end = static_cast<char>('0' + value);
}

char* format_unsigned_digits(char* end, uint64_t value, uint32_t base, uint8_t lower_hex) {
    if (base == 10) return decimal_digits(end, value);
    char* p = end;
    if (base == 16) {
        // OR-ing 0x20 leaves '0'-'9' unchanged, because that bit is already set in them.
        for (; value != 0; value >>= 4) *--p = static_cast<char>(digit_table[value & 15] | lower_hex);
    } else {
        // Any base other than 10 or 16 is produced as octal.
        for (; value != 0; value >>= 3) *--p = static_cast<char>('0' + (value & 7));
    }
    return p;
}
