// The storage contract: byte k goes to buf[k] only when k < size, the
// terminator goes to buf[min(count, size - 1)], nothing is stored for size
// 0, and the count is always the full length.
#include <stdint.h>

#include <gtest/gtest.h>

#include "format/format_test_support.h"

using namespace std::string_literals;

namespace {

TEST(FormatBounds, SmallBuffers) {
    const struct {
        uint64_t size;
        std::string stored;  // the buffer and two guard bytes after it
    } cases[] = {
        {0, "\x5A\x5A"s},
        {1, "\0\x5A\x5A"s},
        {2, "a\0\x5A\x5A"s},
        {4, "abc\0\x5A\x5A"s},
        {6, "abcde\0\x5A\x5A"s},
        {7, "abcdef\0\x5A\x5A"s},
        {8, "abcdef\0\x5A\x5A\x5A"s},
    };
    for (const auto& c : cases) {
        int32_t count = -2;
        EXPECT_EQ(format_into(FORMAT_CALL("abcdef"), c.size, &count, 2), c.stored) << "size " << c.size;
        EXPECT_EQ(count, 6) << "size " << c.size;
    }
}

TEST(FormatBounds, SizeZeroNeverTouchesTheBuffer) {
    EXPECT_EQ(format_text(nullptr, 0, "abc"), 3);
    EXPECT_EQ(format_text(nullptr, 0, "%s%d%ls", "xyz", -12345, u"\u20AC"), 12);
}

TEST(FormatBounds, UnrecognisedConversionStoresTerminatorWhereOutputEnded) {
    int32_t count = -2;
    EXPECT_EQ(format_into(FORMAT_CALL("ab%yc"), 8, &count, 0), "ab\0\x5A\x5A\x5A\x5A\x5A"s);
    EXPECT_EQ(count, 2);
}

// Expected contents of a buffer of the given size, built from the full
// output and its units: a single byte is stored when it starts below size;
// a multi-byte unit (a character written from UTF-16) only when it ends
// before the buffer's last byte, else a 0 goes in its first position.
std::string expected_buffer(const std::vector<std::string>& units, uint64_t size, size_t guard) {
    std::string buf(size + guard, GUARD_BYTE);
    uint64_t pos = 0;
    for (const std::string& unit : units) {
        if (unit.size() == 1) {
            if (pos < size) buf[pos] = unit[0];
        } else if (pos + unit.size() < size) {
            buf.replace(pos, unit.size(), unit);
        } else if (pos < size) {
            buf[pos] = 0;
        }
        pos += unit.size();
    }
    if (size != 0) buf[pos < size - 1 ? pos : size - 1] = 0;
    return buf;
}

// Every buffer size from 0 to beyond the full length, on formats that mix
// padding, numbers, 8-bit text and UTF-16 text.
TEST(FormatBounds, EveryBufferSizeObeysTheContract) {
    const char16_t wide[] = u"x\u00E9\u20AC\U0001F600y";
    const struct {
        const char* label;
        FormatCall call;
        bool utf16;  // multi-byte characters come only from UTF-16 text
    } cases[] = {
        {"numbers", FORMAT_CALL("[%-6d|%#08x|%+.3i]", -42, 0xbeefu, 7), false},
        {"8-bit text", FORMAT_CALL("%5s:%.2s:%c", "\xC3\xA9", "abc", 'z'), false},
        {"utf-16", [=](char* b, uint64_t n) { return format_text(b, n, "<%ls>", wide); }, true},
        {"utf-16 padded", [=](char* b, uint64_t n) { return format_text(b, n, "%12ls|%-3lc", wide, 0xE9); }, true},
    };
    for (const auto& c : cases) {
        int32_t full_count = -2;
        const std::string full = format_full(c.call, &full_count);
        ASSERT_EQ(full_count, static_cast<int32_t>(full.size())) << c.label;

        // Units: the full output split at its UTF-8 characters when they
        // come from UTF-16 text, else byte by byte.
        std::vector<std::string> units;
        if (c.utf16) {
            for (size_t i = 0; i < full.size();) {
                const unsigned char lead = static_cast<unsigned char>(full[i]);
                const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
                units.push_back(full.substr(i, n));
                i += n;
            }
        } else {
            for (char ch : full) units.push_back(std::string(1, ch));
        }

        for (uint64_t size = 0; size <= full.size() + 2; size++) {
            int32_t count = -2;
            EXPECT_EQ(format_into(c.call, size, &count), expected_buffer(units, size, 8))
                << c.label << ", size " << size;
            EXPECT_EQ(count, full_count) << c.label << ", size " << size;
        }
    }
}

}  // namespace
