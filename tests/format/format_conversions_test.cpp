// Conversions, flags, widths, precisions and length modifiers.
#include <stdint.h>

#include <gtest/gtest.h>

#include "format/format_test_support.h"

using namespace std::string_literals;

namespace {

struct ConversionCase {
    const char* label;
    std::string expected;
    FormatCall call;
};

// The stringized format and arguments become the label, so each case is named by the call it
// makes.
#define CASE(expected, ...) ConversionCase{#__VA_ARGS__, expected, FORMAT_CALL(__VA_ARGS__)}

// Google Test uses this to show a failing parameter by its label instead of its raw bytes.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.label; }

class FormatConversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(FormatConversion, ProducesExpectedTextAndCount) {
    const ConversionCase& c = GetParam();
    int32_t count = -2;
    EXPECT_EQ(format_full(c.call, &count), c.expected);
    // The count is the full length, including NUL bytes written by %c with 0.
    EXPECT_EQ(count, static_cast<int32_t>(c.expected.size()));
}

// A null pointer passed where %s, %ls or %p read their argument.
const void* const NULL_TEXT = nullptr;

// Limits of each length modifier, precision 0 with value 0 printing no digits, # prefixes, %p as
// 16 hex digits with 0x only under #, a negative * width acting as left-justify, a negative *
// precision ignored, and h/hh truncation: 98304 is 0x18000, whose low 16 bits 0x8000 print as
// -32768 under %hd.
INSTANTIATE_TEST_SUITE_P(
    Integers, FormatConversion,
    testing::Values(
        CASE("-9223372036854775808", "%ld", INT64_MIN), CASE("9223372036854775807", "%lld", INT64_MAX),
        CASE("18446744073709551615", "%lu", UINT64_MAX), CASE("1777777777777777777777", "%lo", UINT64_MAX),
        CASE("ffffffffffffffff", "%lx", UINT64_MAX), CASE("FFFFFFFFFFFFFFFF", "%llX", UINT64_MAX),
        CASE("-2147483648", "%d", INT32_MIN), CASE("4294967295", "%u", UINT32_MAX),
        // Decimal group boundaries of the 16-bit limb method.
        CASE("65536", "%lu", 65536ull), CASE("4294967296", "%lu", 4294967296ull),
        CASE("281474976710656", "%lu", 281474976710656ull), CASE("10000", "%u", 10000u),
        CASE("99999999", "%u", 99999999u), CASE("100000000", "%u", 100000000u),
        CASE("0", "%d", 0), CASE("", "%.0d", 0), CASE("     ", "%5.0d", 0), CASE("+", "%+.0d", 0),
        CASE("", "%.d", 0), CASE("", "%.0u", 0), CASE("0", "%x", 0), CASE("00042", "%.5i", 42),
        CASE("010", "%#o", 8), CASE("010", "%#.3o", 8), CASE("0", "%#o", 0), CASE("0", "%#.0o", 0),
        CASE("0x0", "%#x", 0), CASE("", "%#.0x", 0), CASE("0XFF", "%#X", 255), CASE("0x0000001f", "%#010x", 31),
        CASE("0x0000", "%#06x", 0),
        CASE("0000000000001234", "%p", reinterpret_cast<void*>(0x1234)),
        CASE("0x0000000000001234", "%#p", reinterpret_cast<void*>(0x1234)),
        CASE("1234", "%.4p", reinterpret_cast<void*>(0x1234)), CASE("", "%.0p", NULL_TEXT),
        CASE("0000000000001234", "%hhp", reinterpret_cast<void*>(0x1234)),
        CASE("ffffffffffffffff", "%hp", reinterpret_cast<void*>(UINTPTR_MAX)),
        CASE("00000000000000001234", "%020p", reinterpret_cast<void*>(0x1234)),
        CASE("    0000000000001234", "%20p", reinterpret_cast<void*>(0x1234)),
        CASE("-0042", "%05d", -42), CASE("42   ", "%-05d", 42), CASE("  007", "%05.3d", 7),
        CASE("42   ", "%0*d", -5, 42), CASE("00042", "%05.*d", -1, 42), CASE("   42", "%*d", 5, 42),
        CASE("  042", "%*.*d", 5, 3, 42), CASE("+0005", "%+05d", 5), CASE(" 0005", "% 05d", 5),
        CASE("+5", "%+ d", 5), CASE("+5", "% +d", 5), CASE(" 5", "% d", 5), CASE("-5", "% d", -5),
        CASE("5", "%+u", 5u), CASE("5", "% x", 5u), CASE("5", "%#d", 5), CASE("5", "%#u", 5u),
        CASE("-1", "%hhd", 255), CASE("255", "%hhu", 511), CASE("-32768", "%hd", 98304),
        CASE("32768", "%hu", 98304), CASE("ff", "%hhx", -1), CASE("-1", "%i", -1), CASE("37777777777", "%o", -1),
        CASE("42  |", "%-4d|", 42), CASE("  42|", "%4d|", 42), CASE("42|", "%1d|", 42), CASE("42|", "%--1d|", 42)));

// Null text prints "(null)" unless a precision under 6 cuts it to nothing; the 0 flag does not pad
// text with zeros; %c keeps only the low byte, so 0x141 gives 'A'; 8-bit bytes pass through
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Text, FormatConversion,
    testing::Values(
        CASE("   ab", "%05s", "ab"), CASE("x   ", "%-4c", 'x'), CASE("x", "%.0c", 'x'), CASE("  x", "%+#03c", 'x'),
        CASE("\0"s, "%c", 0), CASE("a\0b"s, "a%cb", 0), CASE("A", "%c", 0x141), CASE("ab", "%.2s", "abcdef"),
        CASE("ab  |", "%-4.2s|", "abcdef"), CASE("abc", "%.*s", 3, "abcdef"), CASE("abcdef", "%.*s", -3, "abcdef"),
        CASE("(null)", "%s", NULL_TEXT), CASE("(null)", "%.6s", NULL_TEXT), CASE("(null)", "%ls", NULL_TEXT),
        CASE("", "%.5s", NULL_TEXT), CASE("", "%.5ls", NULL_TEXT), CASE("  (null)", "%8s", NULL_TEXT),
        CASE("  (null)", "%8ls", NULL_TEXT),
        CASE("\xC3\xA9", "%lls", "\xC3\xA9"), CASE("ab", "%hs", "ab"), CASE("ab", "%hhs", "ab"),
        CASE("\xC3\xA9", "%s", "\xC3\xA9"), CASE("\xFF\x80", "\xFF%s", "\x80"), CASE("A", "%llc", 0x141)));

// An unrecognised conversion such as %y, %f, %5%, %hld or a trailing % ends the output where it
// starts; %n counts as one, so 8 is never printed.
INSTANTIATE_TEST_SUITE_P(
    Scanning, FormatConversion,
    testing::Values(
        CASE("50%", "50%%"), CASE("ab", "ab%yc"), CASE("ab", "ab%5%c"), CASE("ab", "ab%fc"), CASE("ab", "ab%"),
        CASE("ab", "ab%hld", 5), CASE("ab", "ab%-", 5), CASE("ab", "ab%.*", 5),
        // Only the arguments before the unrecognised conversion are read.
        CASE("7 ", "%d %n%d", 7, 8), CASE("a", "a%", 1), CASE("%5", "%%5")));

}  // namespace
