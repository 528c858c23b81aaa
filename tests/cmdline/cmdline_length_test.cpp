/*
 * Tests cmdline_utf8_length, which counts the UTF-8 bytes of a UTF-16 line until the given count,
 * a NUL or a line feed. Once the total would pass 2047 it returns the length up to the last blank
 * outside double quotes, with truncated set. The cases fix the size of each character: 1 to 3
 * bytes for single units, 4 for a pair and 3 for a lone surrogate. A high surrogate that is the
 * last counted unit adds nothing.
 */
#include "cmdline/cmdline_length.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

std::u16string repeat(char16_t unit, size_t count) { return std::u16string(count, unit); }

struct LengthCase {
    const char* name;
    std::u16string text;
    uint32_t bytes;
    bool truncated;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class CommandLineLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(CommandLineLength, CountsUtf8BytesAndCutsBeforeTheLastOutsideBlank) {
    const LengthCase& c = GetParam();
    // The count is text.size(), so cases without a NUL end at the count alone.
    const CmdlineLength counted = cmdline_utf8_length(reinterpret_cast<const CHAR16*>(c.text.data()), c.text.size());
    EXPECT_EQ(counted.bytes, c.bytes);
    EXPECT_EQ(counted.truncated, c.truncated);
}

// In "cut before the last blank", 1000 + 1 + 500 + 1 + 600 = 2102 bytes pass the limit, and the
// last blank is at offset 1501. In "two high surrogates", the first is lone (3) and the pair after
// it gives 4, so 7. In "the crossing blank is the cut", the blank at offset 2047 itself passes the
// limit and becomes the cut point.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineLength,
    ::testing::Values(
        LengthCase{"ascii", u"console=ttyAMA0 quiet", 21, false}, LengthCase{"empty", u"", 0, false},
        LengthCase{"stops at NUL", std::u16string(u"ab\0cd", 5), 2, false},
        LengthCase{"stops at line feed", u"ab\ncd", 2, false},
        LengthCase{"line feed first", u"\nnokaslr", 0, false},
        LengthCase{"carriage return is kept", u"a\rb", 3, false},
        LengthCase{"two-byte characters", u"\u00e9\u00a0\u07ff", 6, false},
        LengthCase{"three-byte characters", u"\u0800\u20ac\uffff", 9, false},
        LengthCase{"surrogate pair", u"a\U0001F600b", 6, false},
        LengthCase{"lone low surrogate", std::u16string{u'a', 0xDC00, u'b'}, 5, false},
        LengthCase{"high surrogate before a letter", std::u16string{0xD83D, u'a'}, 4, false},
        LengthCase{"high surrogate before NUL", std::u16string{u'a', 0xD83D, 0}, 4, false},
        LengthCase{"high surrogate in the last unit", std::u16string{u'a', 0xD83D}, 1, false},
        LengthCase{"two high surrogates", std::u16string{0xD83D, 0xD83D, 0xDE00}, 7, false},
        // The limit is 2047 bytes, the NUL on top.
        LengthCase{"exactly at the limit", repeat(u'a', 2047), 2047, false},
        LengthCase{"limit with a blank inside", u"a b" + repeat(u'c', 2044), 2047, false},
        LengthCase{"over the limit without a blank", repeat(u'a', 2048), 0, true},
        LengthCase{"cut before the last blank", repeat(u'a', 1000) + u" " + repeat(u'b', 500) + u" " +
                                                     repeat(u'c', 600),
                   1501, true},
        LengthCase{"only blanks counted so far", u"a " + repeat(u'b', 2046) + u" c", 1, true},
        LengthCase{"the crossing blank is the cut", repeat(u'a', 2047) + u" b", 2047, true},
        LengthCase{"tab is a blank", u"x\t" + repeat(u'a', 2046), 1, true},
        LengthCase{"vertical tab, form feed, carriage return", u"x\v\f\r" + repeat(u'a', 2046), 3, true},
        LengthCase{"quoted blank is no cut point", u"x \"a " + repeat(u'a', 2046) + u"\"", 1, true},
        LengthCase{"blank after the closing quote", u"\"a b\" " + repeat(u'a', 2046), 5, true},
        LengthCase{"no-break space is no cut point", u"x \u00a0" + repeat(u'a', 2045), 1, true},
        LengthCase{"multi-byte character crossing", u"x " + repeat(u'a', 2044) + u"\u20ac", 1, true},
        LengthCase{"surrogate pair crossing", u"x " + repeat(u'a', 2044) + u"\U0001F600", 1, true}));

// A count of 7 stops after "nokaslr" even though the unit after it is a blank, not a terminator. A
// count of 2 splits the pair, leaving only 'a'.
TEST(CommandLineLengthUnits, ReadsNoUnitBeyondTheCount) {
    // Units past the count would continue the line; they must not be looked at.
    const std::u16string text = u"nokaslr quiet";
    EXPECT_EQ(cmdline_utf8_length(reinterpret_cast<const CHAR16*>(text.data()), 7).bytes, 7u);
    EXPECT_EQ(cmdline_utf8_length(reinterpret_cast<const CHAR16*>(text.data()), 0).bytes, 0u);
    // A pair split by the count: the high half is the last unit and adds nothing.
    const std::u16string pair = u"a\U0001F600";
    EXPECT_EQ(cmdline_utf8_length(reinterpret_cast<const CHAR16*>(pair.data()), 2).bytes, 1u);
}

}  // namespace
