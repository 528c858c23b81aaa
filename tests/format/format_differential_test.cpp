// The engine against the host C library's snprintf, over generated formats
// and values, for every buffer size up to the full length.
//
// Only what the engine shares with C is generated:
// - d i u o x X with any flags and lengths, c and s with '-' and a width
//   only, and s with a precision; '#' only on o, x and X.
// - Left out, because the engine differs from C on purpose: '%#x' and
//   '%#X' of 0 (the engine prints the prefix, "0x0"; C prints "0"); %p (C
//   leaves its form to the library; the engine prints 16 digits); %ls and
//   %lc (C takes wchar_t text; the engine takes UTF-16 and writes UTF-8);
//   NULL text for %s (undefined in C).
// - Left out, because C leaves them undefined: flags other than '-' and a
//   precision on c, flags other than '-' on s, '#' on d, i, u, and length
//   modifiers other than l on c and s.
#include <stdint.h>
#include <stdio.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/format_text.h"

namespace {

class Generator {
public:
    explicit Generator(uint64_t seed) : random_(seed) {}

    uint64_t bits() { return random_(); }
    // Uniform enough for test generation; independent of the library's
    // distribution classes, so the sequence is the same everywhere.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
    bool chance(uint32_t percent) { return below(100) < percent; }
    int32_t between(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(below(static_cast<uint32_t>(hi - lo + 1))); }

    // Values that reach the interesting ends: small numbers, extremes and
    // random bit patterns of every length.
    uint64_t value() {
        switch (below(6)) {
            case 0: return below(20);
            case 1: return 0 - uint64_t{below(20)};
            case 2: return uint64_t{1} << below(64);
            case 3: return (uint64_t{1} << 63) + below(3) - 1;
            default: return bits() >> below(64);
        }
    }

private:
    std::mt19937_64 random_;
};

const char* const TEXTS[] = {"", "a", "hello", "with space", "\xC3\xA9t\xC3\xA9", "0123456789abcdefghij"};

std::string literal_text(Generator& g) {
    static const char pieces[][4] = {"", "a", "xy", " ", "%%", "\xC3\xA9", "-", "0"};
    std::string s;
    for (uint32_t n = g.below(3); n > 0; n--) s += pieces[g.below(8)];
    return s;
}

struct Outcome {
    int32_t count;
    std::string bytes;
};

template <typename... Args>
void compare_with_c(const std::string& fmt, Args... args) {
    char probe[1];
    const int c_count = snprintf(probe, 0, fmt.c_str(), args...);
    ASSERT_GE(c_count, 0) << fmt;
    for (size_t size = 0; size <= static_cast<size_t>(c_count) + 1; size++) {
        std::vector<char> ours(size + 4, '\x5A');
        std::vector<char> theirs(size + 4, '\x5A');
        const int32_t our_count = format_text(ours.data(), size, fmt.c_str(), args...);
        snprintf(theirs.data(), size, fmt.c_str(), args...);
        ASSERT_EQ(our_count, c_count) << "format \"" << fmt << "\", size " << size;
        ASSERT_EQ(std::string(ours.begin(), ours.end()), std::string(theirs.begin(), theirs.end()))
            << "format \"" << fmt << "\", size " << size;
    }
}

// Passes the '*' arguments that the format asks for, then the value.
template <typename Value>
void compare_with_counts(const std::string& fmt, bool star_width, int width, bool star_precision, int precision,
                         Value value) {
    if (star_width && star_precision) compare_with_c(fmt, width, precision, value);
    else if (star_width) compare_with_c(fmt, width, value);
    else if (star_precision) compare_with_c(fmt, precision, value);
    else compare_with_c(fmt, value);
}

TEST(FormatAgainstC, GeneratedFormats) {
    Generator g(0x48616C766FULL);
    const char conversions[] = "diuoxXcs";
    for (int iteration = 0; iteration < 4000; iteration++) {
        const char conversion = conversions[g.below(8)];
        const bool is_text = conversion == 'c' || conversion == 's';
        const bool is_hex = conversion == 'x' || conversion == 'X';

        std::string directive = "%";
        const char* flag_pool = is_text ? "-" : (conversion == 'o' || is_hex) ? "-+ #0" : "-+ 0";
        for (uint32_t n = g.below(4); n > 0; n--) directive += flag_pool[g.below(static_cast<uint32_t>(strlen(flag_pool)))];
        const bool alt_form = directive.find('#') != std::string::npos;

        bool star_width = false;
        int width = 0;
        switch (g.below(3)) {
            case 1: directive += std::to_string(g.between(1, 25)); break;
            case 2: star_width = true; width = g.between(-25, 25); directive += '*'; break;
            default: break;
        }

        bool star_precision = false;
        int precision = 0;
        if (conversion != 'c') {
            switch (g.below(4)) {
                case 1: directive += '.'; break;
                case 2: directive += '.' + std::to_string(g.between(0, 25)); break;
                case 3: star_precision = true; precision = g.between(-5, 25); directive += ".*"; break;
                default: break;
            }
        }

        static const char* const lengths[] = {"", "hh", "h", "l", "ll"};
        const uint32_t length = is_text ? 0 : g.below(5);
        directive += lengths[length];
        directive += conversion;

        const std::string fmt = literal_text(g) + directive + literal_text(g);
        SCOPED_TRACE(fmt);

        uint64_t v = g.value();
        if (is_hex && alt_form && v == 0) v = 1;  // the engine's "0x0" differs from C on purpose
        if (is_hex && alt_form && length == 1 && static_cast<uint8_t>(v) == 0) v |= 1;
        if (is_hex && alt_form && length == 2 && static_cast<uint16_t>(v) == 0) v |= 1;
        if (is_hex && alt_form && length == 0 && static_cast<uint32_t>(v) == 0) v |= 1;

        if (conversion == 's') {
            compare_with_counts(fmt, star_width, width, star_precision, precision, TEXTS[g.below(6)]);
        } else if (conversion == 'c') {
            compare_with_counts(fmt, star_width, width, star_precision, precision, static_cast<int>(v & 0xFF));
        } else if (length == 3) {
            compare_with_counts(fmt, star_width, width, star_precision, precision, static_cast<long>(v));
        } else if (length == 4) {
            compare_with_counts(fmt, star_width, width, star_precision, precision, static_cast<long long>(v));
        } else {
            compare_with_counts(fmt, star_width, width, star_precision, precision, static_cast<int>(v));
        }
        if (HasFatalFailure()) return;
    }
}

}  // namespace
