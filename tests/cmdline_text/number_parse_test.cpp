// The number readers: bases, prefixes, end positions, units and lists.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmdline/number_parse.h"

namespace {

struct NumberCase {
    const char* text;
    uint32_t base;
    uint64_t value;
    // The offset at which parsing stopped, as reported through the end pointer.
    size_t end;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << '\'' << c.text << "' base " << c.base; }

class ParseUnsigned : public testing::TestWithParam<NumberCase> {};

TEST_P(ParseUnsigned, ReadsValueAndEnd) {
    const NumberCase& c = GetParam();
    // The text is copied into its own buffer so that the end pointer can be measured against
    // text.data().
    std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
    const char* end = nullptr;
    EXPECT_EQ(parse_unsigned(text.data(), &end, c.base), c.value);
    EXPECT_EQ(end - text.data(), static_cast<ptrdiff_t>(c.end));
    // A null end pointer must be accepted and give the same value.
    EXPECT_EQ(parse_unsigned(text.data(), nullptr, c.base), c.value);
}

// With base 0, "0x" alone gives 0 and consumes only the "0", while base 16 also consumes the
// prefix. "09" is octal, so it stops at the 9. Overflow wraps and consumes every digit: 10^20 − 1
// − 5·2^64 = 7766279631452241919. A sign or a leading blank is not accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUnsigned,
    testing::Values(NumberCase{"0x1f", 0, 31, 4}, NumberCase{"0X1F", 0, 31, 4}, NumberCase{"0x", 0, 0, 1},
                    NumberCase{"0xg", 0, 0, 1}, NumberCase{"017", 0, 15, 3}, NumberCase{"09", 0, 0, 1},
                    NumberCase{"0", 0, 0, 1}, NumberCase{"123 ", 0, 123, 3}, NumberCase{"", 0, 0, 0},
                    NumberCase{"12ab", 10, 12, 2}, NumberCase{"0x", 16, 0, 2}, NumberCase{"0xfF", 16, 255, 4},
                    NumberCase{"0Xg", 16, 0, 2},
                    NumberCase{"fF", 16, 255, 2}, NumberCase{"-5", 0, 0, 0}, NumberCase{" 5", 10, 0, 0},
                    NumberCase{"777", 8, 511, 3}, NumberCase{"78", 8, 7, 1}, NumberCase{"101012", 2, 21, 5},
                    NumberCase{"zz", 36, 0, 0}, NumberCase{"fg", 36, 15, 1},
                    NumberCase{"18446744073709551615", 10, UINT64_MAX, 20},
                    NumberCase{"18446744073709551616", 10, 0, 20},
                    NumberCase{"99999999999999999999", 10, 7766279631452241919ull, 20},
                    NumberCase{"0x10000000000000000", 0, 0, 19}));

TEST(ParseSigned, NegatesAfterMinus) {
    const struct {
        const char* text;
        int64_t value;
        size_t end;
    } cases[] = {{"-0x10", -16, 5}, {"-", 0, 1}, {"-x", 0, 1}, {"+5", 0, 0}, {"42", 42, 2},
                 {"-9223372036854775808", INT64_MIN, 20}, {"--1", 0, 1}};
    for (const auto& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(parse_signed(c.text, &end, 0), c.value) << c.text;
        EXPECT_EQ(end - c.text, static_cast<ptrdiff_t>(c.end)) << c.text;
    }
}

TEST(ReadSizeWithUnit, ShiftsByTheUnit) {
    const struct {
        const char* text;
        uint64_t value;
        size_t end;
    } cases[] = {{"4K", 4096, 2},           {"1g", uint64_t{1} << 30, 2}, {"2X", 2, 1},
                 {"0x10M", 16ull << 20, 5}, {"3t", 3ull << 40, 2},       {"1P", 1ull << 50, 2},
                 {"1e", 1ull << 60, 2},     {"16E", 0, 3},               {"k", 0, 1},
                 {"12", 12, 2}};
    for (const auto& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(read_size_with_unit(c.text, &end), c.value) << c.text;
        EXPECT_EQ(end - c.text, static_cast<ptrdiff_t>(c.end)) << c.text;
    }
}

TEST(ReadListInteger, ReportsWhatFollowsTheNumber) {
    const struct {
        const char* text;
        int32_t result;
        int32_t value;
        size_t cursor;
    } cases[] = {{"", 0, 99, 0},     {"x", 0, 0, 0},      {"-", 0, 0, 1},       {"7", 1, 7, 1},
                 {"7,8", 2, 7, 2},   {"3-5", 3, 3, 1},     {"-4,", 2, -4, 3},    {"0x10;", 1, 16, 4},
                 {"4294967295", 1, -1, 10}, {"-2147483648", 1, INT32_MIN, 11}};
    for (const auto& c : cases) {
        const char* cursor = c.text;
        int32_t value = 99;
        EXPECT_EQ(read_list_integer(&cursor, &value), c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(cursor - c.text, static_cast<ptrdiff_t>(c.cursor)) << c.text;
    }
    // A null text and a null value pointer must both be tolerated.
    const char* null_text = nullptr;
    EXPECT_EQ(read_list_integer(&null_text, nullptr), 0);
    const char* text = "5,";
    EXPECT_EQ(read_list_integer(&text, nullptr), 2);
}

struct RangesCase {
    const char* text;
    int32_t capacity;
    std::vector<int32_t> values;  // values[0] is the count
    size_t stop;
};

void PrintTo(const RangesCase& c, std::ostream* os) { *os << '\'' << c.text << "' capacity " << c.capacity; }

class ReadIntegerRanges : public testing::TestWithParam<RangesCase> {};

TEST_P(ReadIntegerRanges, FillsCountAndValues) {
    const RangesCase& c = GetParam();
    // Exactly capacity elements (at least the count slot), so that a
    // sanitizer sees a write past the array.
    std::vector<int32_t> values(c.capacity > 0 ? static_cast<size_t>(c.capacity) : 1, -99);
    const char* stop = read_integer_ranges(c.text, c.capacity, values.data());
    EXPECT_EQ(stop - c.text, static_cast<ptrdiff_t>(c.stop));
    // Only the overlapping prefix is compared, since the buffer holds just capacity slots, and
    // always at least the count slot.
    const size_t compared = std::min(values.size(), c.values.size());
    EXPECT_EQ(std::vector<int32_t>(values.begin(), values.begin() + compared), c.values);
}

// "1,3-5,7" expands to the count 5 followed by 1, 3, 4, 5 and 7. With capacity 3, "1,2,3,4,5"
// stores the count 2 and the values 1 and 2, stopping at offset 4. The reversed range "5-3" yields
// no values, and a blank ends the list.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadIntegerRanges,
    testing::Values(RangesCase{"1,3-5,7", 10, {5, 1, 3, 4, 5, 7}, 7}, RangesCase{"1,3-5,7", 0, {5}, 7},
                    RangesCase{"5-3", 10, {0}, 2}, RangesCase{"3-3", 10, {1, 3}, 3},
                    RangesCase{"", 10, {0}, 0}, RangesCase{"1,", 10, {1, 1}, 2},
                    RangesCase{"1,2,3,4,5", 3, {2, 1, 2}, 4}, RangesCase{"1-5", 3, {4, 1, 2}, 2},
                    RangesCase{"-3--1,0x10", 10, {4, -3, -2, -1, 16}, 10}, RangesCase{"7 8", 10, {1, 7}, 1},
                    RangesCase{"1,x", 10, {1, 1}, 2}, RangesCase{"0-2000000000", 4, {2000000000, 0, 1, 2}, 2},
                    RangesCase{"9", 1, {0}, 0}));

}  // namespace
