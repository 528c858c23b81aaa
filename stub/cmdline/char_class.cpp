#include "cmdline/char_class.h"

namespace {

constexpr uint8_t C = CHAR_CLASS_CONTROL;
constexpr uint8_t CS = CHAR_CLASS_CONTROL | CHAR_CLASS_SPACE;
constexpr uint8_t SH = CHAR_CLASS_SPACE | CHAR_CLASS_HARD_SPACE;
constexpr uint8_t P = CHAR_CLASS_PUNCT;
constexpr uint8_t D = CHAR_CLASS_DIGIT;
constexpr uint8_t U = CHAR_CLASS_UPPER;
constexpr uint8_t UX = CHAR_CLASS_UPPER | CHAR_CLASS_HEX_LETTER;
constexpr uint8_t L = CHAR_CLASS_LOWER;
constexpr uint8_t LX = CHAR_CLASS_LOWER | CHAR_CLASS_HEX_LETTER;
constexpr uint8_t N = 0;

}  // namespace

// One row per 16 byte values; the comment gives the first of the row.
const uint8_t char_class_table[256] = {
    C, C, C, C, C, C, C, C, C, CS, CS, CS, CS, CS, C, C,  // 0x00
    C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C,  // 0x10
    SH, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,  // 0x20
    D, D, D, D, D, D, D, D, D, D, P, P, P, P, P, P,  // 0x30
    P, UX, UX, UX, UX, UX, UX, U, U, U, U, U, U, U, U, U,  // 0x40
    U, U, U, U, U, U, U, U, U, U, U, P, P, P, P, P,  // 0x50
    P, LX, LX, LX, LX, LX, LX, L, L, L, L, L, L, L, L, L,  // 0x60
    L, L, L, L, L, L, L, L, L, L, L, P, P, P, P, C,  // 0x70
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,  // 0x80
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,  // 0x90
    SH, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,  // 0xA0
    P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,  // 0xB0
    U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U,  // 0xC0
    U, U, U, U, U, U, U, P, U, U, U, U, U, U, U, L,  // 0xD0
    L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L,  // 0xE0
    L, L, L, L, L, L, L, P, L, L, L, L, L, L, L, L,  // 0xF0
};
