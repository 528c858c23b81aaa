// UTF-16 text (%ls, %lc): measurement under a precision, surrogates, and
// the rule that a stored text never ends inside a multi-byte character.
#include <stdint.h>

#include <gtest/gtest.h>

#include "format/format_test_support.h"

using namespace std::string_literals;

namespace {

// 'a', U+00E9, U+20AC, U+1F600: 1 + 2 + 3 + 4 = 10 UTF-8 bytes.
const char16_t MIXED[] = u"a\u00E9\u20AC\U0001F600";
const std::string MIXED_UTF8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";

struct PrecisionCase {
    int precision;
    size_t expected_bytes;
};

class MixedTextUnderPrecision : public testing::TestWithParam<PrecisionCase> {};

TEST_P(MixedTextUnderPrecision, TakesOnlyWholeCharactersThatFit) {
    const PrecisionCase c = GetParam();
    const int precision = c.precision;
    int32_t count = -2;
    const std::string out = format_full([=](char* b, uint64_t n) { return format_text(b, n, "%.*ls", precision, MIXED); }, &count);
    EXPECT_EQ(out, MIXED_UTF8.substr(0, c.expected_bytes));
    EXPECT_EQ(count, static_cast<int32_t>(c.expected_bytes));
}

INSTANTIATE_TEST_SUITE_P(Boundaries, MixedTextUnderPrecision,
                         testing::Values(PrecisionCase{0, 0}, PrecisionCase{1, 1}, PrecisionCase{2, 1},
                                         PrecisionCase{3, 3}, PrecisionCase{5, 3}, PrecisionCase{6, 6},
                                         PrecisionCase{9, 6}, PrecisionCase{10, 10}, PrecisionCase{-1, 10},
                                         PrecisionCase{1000, 10}));

struct Utf16Case {
    const char* label;
    std::string expected;
    FormatCall call;
};

void PrintTo(const Utf16Case& c, std::ostream* os) { *os << c.label; }

#define UCASE(expected, ...) Utf16Case{#__VA_ARGS__, expected, FORMAT_CALL(__VA_ARGS__)}

class Utf16Conversion : public testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16Conversion, ProducesExpectedUtf8) {
    const Utf16Case& c = GetParam();
    int32_t count = -2;
    EXPECT_EQ(format_full(c.call, &count), c.expected);
    EXPECT_EQ(count, static_cast<int32_t>(c.expected.size()));
}

const char16_t LONE_HIGH[] = {0xD83D, 0};
const char16_t LONE_LOW[] = {0xDE00, 0};
const char16_t HIGH_THEN_A[] = {0xD83D, u'a', 0};
const char16_t HIGH_HIGH_LOW[] = {0xD83D, 0xD83D, 0xDE00, 0};

INSTANTIATE_TEST_SUITE_P(
    Surrogates, Utf16Conversion,
    testing::Values(UCASE("", "%.3ls", LONE_HIGH), UCASE("\xEF\xBF\xBD", "%.4ls", LONE_HIGH),
                    UCASE("\xEF\xBF\xBD", "%ls", LONE_HIGH), UCASE("\xEF\xBF\xBD", "%ls", LONE_LOW),
                    UCASE("\xEF\xBF\xBD", "%.3ls", LONE_LOW), UCASE("\xEF\xBF\xBD" "a", "%ls", HIGH_THEN_A),
                    UCASE("\xEF\xBF\xBD\xF0\x9F\x98\x80", "%ls", HIGH_HIGH_LOW),
                    UCASE("", "%.3ls", u"\U0001F600"), UCASE("\xF0\x9F\x98\x80", "%.4ls", u"\U0001F600"),
                    UCASE("\xF4\x8F\xBF\xBF", "%ls", u"\U0010FFFF"), UCASE("\xC2\x80\xDF\xBF", "%ls", u"\u0080\u07FF"),
                    UCASE("\xE0\xA0\x80\xEF\xBF\xBF", "%ls", u"\u0800\uFFFF"),
                    // The first character that does not fit ends the text,
                    // even when a shorter one behind it would fit.
                    UCASE("a", "%.3ls", u"a\u20ACb")));

INSTANTIATE_TEST_SUITE_P(
    Characters, Utf16Conversion,
    testing::Values(UCASE("", "%lc", 0), UCASE("A", "%.0lc", u'A'), UCASE("\xE2\x82\xAC", "%.1lc", 0x20AC),
                    UCASE("  \xC3\xA9", "%4lc", 0xE9), UCASE("\xC3\xA9  |", "%-4lc|", 0xE9),
                    UCASE("\xEF\xBF\xBD", "%lc", 0xD800), UCASE("A", "%lc", 0x10041),
                    UCASE("  \xE2\x82\xAC", "%5ls", u"\u20AC"), UCASE("\xE2\x82\xAC", "%2ls", u"\u20AC")));

// The buffer-end rule for a character written from UTF-16: it is stored
// only when it ends before the buffer's last byte; otherwise a 0 takes its
// first position. Bytes behind that 0 are left untouched.
TEST(Utf16BufferEnd, EuroIntoThreeBytesStoresOnlyZeros) {
    int32_t count = -2;
    const std::string stored = format_into(FORMAT_CALL("%ls", u"\u20AC"), 3, &count, 2);
    EXPECT_EQ(stored, "\0\x5A\0\x5A\x5A"s);
    EXPECT_EQ(count, 3);
}

TEST(Utf16BufferEnd, EuroIntoFourBytesFits) {
    int32_t count = -2;
    EXPECT_EQ(format_into(FORMAT_CALL("%ls", u"\u20AC"), 4, &count, 2), "\xE2\x82\xAC\0\x5A\x5A"s);
    EXPECT_EQ(count, 3);
}

TEST(Utf16BufferEnd, EightBitTextIsCutInsideTheSequence) {
    int32_t count = -2;
    EXPECT_EQ(format_into(FORMAT_CALL("%s", "\xE2\x82\xAC"), 3, &count, 2), "\xE2\x82\0\x5A\x5A"s);
    EXPECT_EQ(count, 3);
}

// The command-line conversion: precision n equal to the measured length and
// a buffer of n + 1 bytes hold the whole text.
TEST(Utf16BufferEnd, ExactBufferForMeasuredLengthHoldsEverything) {
    int32_t count = -2;
    const std::string stored =
        format_into([](char* b, uint64_t n) { return format_text(b, n, "%.*ls", 10, MIXED); }, 11, &count, 1);
    EXPECT_EQ(stored, MIXED_UTF8 + "\0\x5A"s);
    EXPECT_EQ(count, 10);
}

// The measurement must not read behind the units it counts: text without a
// terminator, bounded by the precision, sits at the end of an exactly-sized
// allocation (AddressSanitizer reports any read past it).
TEST(Utf16Bounds, PrecisionBoundsTheReadOfUnterminatedText) {
    const struct {
        std::u16string units;
        int precision;
        std::string expected;
    } cases[] = {
        {u"ab", 2, "ab"},
        {u"a\u20AC", 4, "a\xE2\x82\xAC"},
        {std::u16string(1, char16_t(0xD83D)), 3, ""},          // a high surrogate that cannot be taken
        {u"a" + std::u16string(1, char16_t(0xD83D)), 4, "a"},  // likewise after one byte
        {u"\U0001F600", 4, "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        std::vector<char16_t> exact(c.units.begin(), c.units.end());
        const char16_t* text = exact.data();
        const int precision = c.precision;
        EXPECT_EQ(format_full([=](char* b, uint64_t n) { return format_text(b, n, "%.*ls", precision, text); }),
                  c.expected);
    }
}

}  // namespace
