/*
 * Turns command-line text into integers: a base reader that can choose its base from the prefix, a
 * signed wrapper, a size reader with binary unit suffixes, and a list-item reader whose results
 * drive the range expander.
 */
#include "cmdline/number_parse.h"

#include "cmdline/char_class.h"

namespace {

// Accepts "0x" and "0X"; text[1] is read only after text[0] is '0', so a one-byte string is not
// overrun.
bool has_hex_prefix(const char* text) { return text[0] == '0' && (text[1] | 0x20) == 'x'; }

uint32_t digit_value(char c) {
    if (char_class_table[static_cast<uint8_t>(c)] & CHAR_CLASS_DIGIT) return static_cast<uint32_t>(c - '0');
    // Reached only for hex letters, giving 10 to 15 for 'a' to 'f' in either case.
    return static_cast<uint32_t>((c | 0x20) - 'a' + 10);
}

}  // namespace

uint64_t parse_unsigned(const char* text, const char** end, uint32_t base) {
    if (base == 0) {
        // "0x" without a hex digit after it stays octal: "0xg" reads as 0 with *end on the 'x'.
        if (has_hex_prefix(text) && char_is_hex_digit(text[2])) {
            base = 16;
            text += 2;
        } else {
            base = text[0] == '0' ? 8 : 10;
        }
    } else if (base == 16 && has_hex_prefix(text)) {
        text += 2;
    }

    uint64_t value = 0;
    for (; char_is_hex_digit(*text); text++) {
        const uint32_t digit = digit_value(*text);
        // A digit too large for the base ends the number, e.g. '8' in base 8 or 'a' in base 10.
        if (digit >= base) break;
        value = value * base + digit;
    }
    if (end) *end = text;
    return value;
}

int64_t parse_signed(const char* text, const char** end, uint32_t base) {
    if (*text == '-') return static_cast<int64_t>(0 - parse_unsigned(text + 1, end, base));
    return static_cast<int64_t>(parse_unsigned(text, end, base));
}

uint64_t read_size_with_unit(const char* text, const char** end) {
    const char* p;
    uint64_t value = parse_unsigned(text, &p, 0);
    uint32_t shift = 0;
    // A hex number has already taken a trailing E as a digit: "0x2e" is 0x2E, while "2e" is 2 <<
    // 60 and "0x2k" is 2048.
    switch (*p | 0x20) {
        case 'k': shift = 10; break;
        case 'm': shift = 20; break;
        case 'g': shift = 30; break;
        case 't': shift = 40; break;
        case 'p': shift = 50; break;
        case 'e': shift = 60; break;
        default: break;
    }
    if (shift) {
        value <<= shift;
        p++;
    }
    if (end) *end = p;
    return value;
}

int32_t read_list_integer(const char** cursor, int32_t* value) {
    const char* p = *cursor;
    if (!p || !*p) return 0;

    const bool negative = *p == '-';
    if (negative) p++;
    const char* digits = p;
    uint32_t number = static_cast<uint32_t>(parse_unsigned(digits, &p, 0));
    if (negative) number = 0 - number;
    *cursor = p;
    if (value) *value = static_cast<int32_t>(number);

    // With no digits the result is 0 and *value is 0, yet the cursor has moved past a leading '-'.
    if (p == digits) return 0;
    if (*p == ',') {
        *cursor = p + 1;
        return 2;
    }
    if (*p == '-') return 3;
    return 1;
}

const char* read_integer_ranges(const char* text, int32_t capacity, int32_t* values) {
    const char* cursor = text;
    const bool counting_only = capacity == 0;
    // 64-bit so that huge ranges cannot overflow the count on the way.
    int64_t i = 1;
    while (counting_only || i < capacity) {
        // When only counting, every item lands in values[0], which the count overwrites at the
        // end.
        int32_t* slot = counting_only ? &values[0] : &values[i];
        const int32_t kind = read_list_integer(&cursor, slot);
        if (kind == 0) break;
        // Example "3-5" at i = 1: 3 and 4 fill values[1] and values[2], i becomes 3, and the next
        // pass reads 5 into values[3], for a count of 3.
        if (kind == 3) {
            // hi is only peeked at: the next pass reads it as an item.
            const int64_t low = *slot;
            const int64_t high = static_cast<int32_t>(parse_signed(cursor + 1, nullptr, 0));
            cursor++;
            // A descending range ends the list and its low item is not counted.
            if (high < low) break;
            if (!counting_only) {
                const int64_t room = capacity - i;
                for (int64_t k = 0; k < high - low && k < room; k++) values[i + k] = static_cast<int32_t>(low + k);
            }
            // With high equal to low, this and the i++ below leave i unchanged, so the next pass
            // rewrites the same slot.
            i += high - low - 1;
        }
        i++;
        if (kind == 1) break;
    }
    values[0] = static_cast<int32_t>(static_cast<uint32_t>(i - 1));
    return cursor;
}
