// The character-class table, checked against its ranges.
#include <stdint.h>

#include <gtest/gtest.h>

#include "cmdline/char_class.h"
#include "cmdline/param_split.h"

namespace {

// Each entry gives the class byte expected for every byte from first to last.
TEST(CharClassTable, EveryByteHasItsClasses) {
    const struct {
        int first, last;
        uint8_t classes;
    } ranges[] = {
        {0x00, 0x08, 0x08}, {0x09, 0x0D, 0x28}, {0x0E, 0x1F, 0x08}, {0x20, 0x20, 0xA0}, {0x21, 0x2F, 0x10},
        {0x30, 0x39, 0x04}, {0x3A, 0x40, 0x10}, {0x41, 0x46, 0x41}, {0x47, 0x5A, 0x01}, {0x5B, 0x60, 0x10},
        {0x61, 0x66, 0x42}, {0x67, 0x7A, 0x02}, {0x7B, 0x7E, 0x10}, {0x7F, 0x7F, 0x08}, {0x80, 0x9F, 0x00},
        {0xA0, 0xA0, 0xA0}, {0xA1, 0xBF, 0x10}, {0xC0, 0xD6, 0x01}, {0xD7, 0xD7, 0x10}, {0xD8, 0xDE, 0x01},
        {0xDF, 0xF6, 0x02}, {0xF7, 0xF7, 0x10}, {0xF8, 0xFF, 0x02},
    };
    // The ranges are listed in ascending order, and covered counts the bytes checked, so it falls
    // short of 256 if a range is left out.
    int covered = 0;
    for (const auto& r : ranges) {
        for (int b = r.first; b <= r.last; b++, covered++) EXPECT_EQ(char_class_table[b], r.classes) << "byte " << b;
    }
    EXPECT_EQ(covered, 256);
}

TEST(CharClassTable, BlanksAndHexDigits) {
    std::string blanks, hex;
    for (int b = 1; b < 256; b++) {
        if (char_is_blank(static_cast<char>(b))) blanks += static_cast<char>(b);
        if (char_is_hex_digit(static_cast<char>(b))) hex += static_cast<char>(b);
    }
    // The blanks are the six ASCII whitespace bytes plus 0xA0. The hex digits are accepted in both
    // letter cases.
    EXPECT_EQ(blanks, "\t\n\v\f\r \xA0");
    EXPECT_EQ(hex, "0123456789ABCDEFabcdef");
}

TEST(SkipBlanks, StepsOverEveryBlankAndStopsAtTheEnd) {
    const char empty[] = "";
    EXPECT_EQ(skip_blanks(empty), empty);
    const char text[] = "\t\n\v\f\r \xA0x y";
    // Seven blanks, 0xA0 included, are skipped, which stops at 'x'.
    EXPECT_EQ(skip_blanks(text), text + 7);
    const char only_blanks[] = " \t ";
    EXPECT_EQ(skip_blanks(only_blanks), only_blanks + 3);
    // 0x85 falls in the range 0x80–0x9F, whose class byte is 0, so it is not skipped.
    const char no_blank[] = "\x85x";  // a byte without class is no blank
    EXPECT_EQ(skip_blanks(no_blank), no_blank);
}

}  // namespace
