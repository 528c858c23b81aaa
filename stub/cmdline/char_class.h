// ISO 8859-1 character classes of single bytes, for blank skipping and
// number parsing. Multi-byte sequences are not decoded: each byte stands
// for itself.
#pragma once

#include <stdint.h>

constexpr uint8_t CHAR_CLASS_UPPER = 0x01;
constexpr uint8_t CHAR_CLASS_LOWER = 0x02;
constexpr uint8_t CHAR_CLASS_DIGIT = 0x04;
constexpr uint8_t CHAR_CLASS_CONTROL = 0x08;
constexpr uint8_t CHAR_CLASS_PUNCT = 0x10;
constexpr uint8_t CHAR_CLASS_SPACE = 0x20;  // a blank
constexpr uint8_t CHAR_CLASS_HEX_LETTER = 0x40;
constexpr uint8_t CHAR_CLASS_HARD_SPACE = 0x80;

extern const uint8_t char_class_table[256];

inline bool char_is_blank(char c) { return char_class_table[static_cast<uint8_t>(c)] & CHAR_CLASS_SPACE; }

inline bool char_is_hex_digit(char c) {
    return char_class_table[static_cast<uint8_t>(c)] & (CHAR_CLASS_DIGIT | CHAR_CLASS_HEX_LETTER);
}
