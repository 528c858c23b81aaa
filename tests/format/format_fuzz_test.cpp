// Random UTF-16 text through %ls under random precisions and buffer sizes.
// The text and the buffer are exactly-sized heap allocations, so the
// sanitizer build reports any access outside them.
#include <stdint.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/format_text.h"

namespace {

char16_t random_unit(std::mt19937_64& random) {
    switch (random() % 6) {
        case 0: return static_cast<char16_t>(0x20 + random() % 0x5F);
        case 1: return static_cast<char16_t>(0x80 + random() % 0x780);
        case 2: return static_cast<char16_t>(0xD800 + random() % 0x400);  // high surrogate
        case 3: return static_cast<char16_t>(0xDC00 + random() % 0x400);  // low surrogate
        default: return static_cast<char16_t>(1 + random() % 0xFFFF);
    }
}

// Strict UTF-8 check: whole, shortest-form sequences of scalar values.
bool is_valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char lead = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        if (lead < 0x80) { n = 1; cp = lead; }
        else if ((lead & 0xE0) == 0xC0) { n = 2; cp = lead & 0x1F; }
        else if ((lead & 0xF0) == 0xE0) { n = 3; cp = lead & 0x0F; }
        else if ((lead & 0xF8) == 0xF0) { n = 4; cp = lead & 0x07; }
        else return false;
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; k++) {
            const unsigned char c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        const uint32_t min_for_length[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min_for_length[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

TEST(FormatFuzz, Utf16TextUnderRandomPrecisionAndBuffer) {
    std::mt19937_64 random(0x5eed0003);
    for (int iteration = 0; iteration < 5000; iteration++) {
        const size_t units = random() % 24;
        std::unique_ptr<char16_t[]> text(new char16_t[units + 1]);
        for (size_t i = 0; i < units; i++) text[i] = random_unit(random);
        text[units] = 0;

        const int32_t full_length = format_text(nullptr, 0, "%ls", text.get());
        std::unique_ptr<char[]> full(new char[static_cast<size_t>(full_length) + 1]);
        ASSERT_EQ(format_text(full.get(), static_cast<uint64_t>(full_length) + 1, "%ls", text.get()), full_length);
        const std::string full_text(full.get(), static_cast<size_t>(full_length));
        ASSERT_TRUE(is_valid_utf8(full_text));

        // The command-line conversion: the measured length as precision
        // and one byte more of buffer give the whole text, except a lone
        // high surrogate at its very end, which a precision that leaves no
        // room for a pair drops.
        const bool ends_high = units > 0 && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF;
        const int32_t expected = ends_high ? full_length - 3 : full_length;
        std::unique_ptr<char[]> exact(new char[static_cast<size_t>(full_length) + 1]);
        ASSERT_EQ(format_text(exact.get(), static_cast<uint64_t>(full_length) + 1, "%.*ls", full_length, text.get()),
                  expected);
        ASSERT_EQ(std::string(exact.get()), full_text.substr(0, static_cast<size_t>(expected)));

        const int precision = static_cast<int>(random() % (static_cast<uint64_t>(full_length) + 3));
        const size_t size = random() % (static_cast<size_t>(full_length) + 3);
        std::unique_ptr<char[]> buf(new char[size ? size : 1]);
        const int32_t count = format_text(size ? buf.get() : nullptr, size, "%.*ls", precision, text.get());
        ASSERT_LE(count, precision);
        ASSERT_LE(count, full_length);
        if (size != 0) {
            const std::string stored(buf.get());
            ASSERT_LE(stored.size(), std::min<size_t>(static_cast<size_t>(count), size - 1));
            ASSERT_EQ(stored, full_text.substr(0, stored.size()));
            ASSERT_TRUE(is_valid_utf8(stored)) << "partial character stored";
        }
    }
}

}  // namespace
