// Decimal conversion without division: the multiply-and-shift quotients and
// the 16-bit limb method against plain division.
#include <stdint.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "firmware/format_digits.h"
#include "firmware/format_text.h"

namespace {

TEST(Digits4, SplitMatchesDivisionOverItsWholeRange) {
    // Up to the largest group sum of the decimal method and the bound of
    // the multiplier's exactness.
    const uint32_t values[] = {0, 1, 9999, 10000, 10001, 99999999, 100000000, 429496729, 1125520955, 1128869998};
    for (uint32_t v : values) {
        char area[5] = {};
        EXPECT_EQ(digits4_split(area + 4, v), v / 10000) << v;
        char expected[5];
        snprintf(expected, sizeof expected, "%04u", v % 10000);
        EXPECT_STREQ(area, expected) << v;
    }
    // And every multiple of 10,000 neighbourhood on a coarse grid.
    for (uint64_t q = 0; q <= 112887; q += 7) {
        for (uint32_t r : {0u, 1u, 9998u, 9999u}) {
            const uint32_t v = static_cast<uint32_t>(q * 10000 + r);
            char area[4];
            ASSERT_EQ(digits4_split(area + 4, v), v / 10000) << v;
        }
    }
}

TEST(Digits4, WriteKeepsLeadingZeros) {
    for (uint32_t v = 0; v < 10000; v++) {
        char area[5] = {};
        digits4_write(area + 4, v);
        char expected[5];
        snprintf(expected, sizeof expected, "%04u", v);
        ASSERT_STREQ(area, expected);
    }
}

std::string decimal(uint64_t v) {
    char buf[32];
    format_text(buf, sizeof buf, "%lu", v);
    return buf;
}

TEST(DecimalDigits, LimbAndGroupBoundaries) {
    for (int bit = 0; bit < 64; bit++) {
        const uint64_t p = uint64_t{1} << bit;
        for (uint64_t v : {p - 1, p, p + 1}) EXPECT_EQ(decimal(v), std::to_string(v));
    }
    uint64_t power = 1;
    for (int digits = 0; digits < 20; digits++, power *= 10) {
        for (uint64_t v : {power - 1, power, power + 1}) EXPECT_EQ(decimal(v), std::to_string(v));
    }
    // Every limb at its maximum gives the largest group sum.
    EXPECT_EQ(decimal(UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(decimal(0x0000FFFFFFFF0000ull), std::to_string(0x0000FFFFFFFF0000ull));
}

TEST(DecimalDigits, RandomValuesOfEveryMagnitude) {
    std::mt19937_64 random(20240611);
    for (int i = 0; i < 20000; i++) {
        const uint64_t v = random() >> (random() & 63);
        ASSERT_EQ(decimal(v), std::to_string(v));
    }
}

}  // namespace
