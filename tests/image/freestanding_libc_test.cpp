// The AArch64 build's own string and memory routines, compiled here under
// host_ names (LIBC_SYMBOL) so they do not replace the host's C library.
#include <gtest/gtest.h>

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/system_table.h"

extern "C" {
// These take the host_ prefix that LIBC_SYMBOL gives the freestanding sources, so the tests link
// against those routines and not the host C library.
void* host_memcpy(void* destination, const void* source, size_t length);
void* host_memmove(void* destination, const void* source, size_t length);
void* host_memset(void* buffer, int value, size_t length);
int host_memcmp(const void* a, const void* b, size_t length);
void* host_memchr(const void* buffer, int value, size_t length);
size_t host_strlen(const char* text);
size_t host_strnlen(const char* text, size_t max_length);
int host_strcmp(const char* a, const char* b);
int host_strncmp(const char* a, const char* b, size_t max_length);
char* host_strchr(const char* text, int value);
char* host_strrchr(const char* text, int value);
char* host_strstr(const char* haystack, const char* needle);
}

namespace {

// One row drives strncmp, strcmp and memcmp together.
struct CompareCase {
    const char* a;
    const char* b;
    size_t limit;  // for strncmp and memcmp
    int expected;  // the exact answer: -1, 0 or 1
};

// Bytes compare as unsigned; a shorter string orders first; the limit cuts
// the comparison short.
const CompareCase COMPARE_CASES[] = {
    {"abc", "abc", 4, 0},
    {"abc", "abd", 4, -1},
    {"abd", "abc", 4, 1},
    {"ab", "abc", 4, -1},
    {"abc", "ab", 4, 1},
    {"a\x80", "a\x7f", 3, 1},
    {"\x01", "\xff", 2, -1},
    {"abcX", "abcY", 3, 0},
    {"zzz", "aaa", 0, 0},
    {"hello world", "hello there", 12, 1},
};

// Requires exactly -1, 0 or 1, which is stricter than the sign-only answer the standard asks of
// these functions.
TEST(FreestandingLibc, StringComparisonsAnswerMinusOneZeroOrOne) {
    for (const CompareCase& c : COMPARE_CASES) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b + " limit " + std::to_string(c.limit));
        EXPECT_EQ(host_strncmp(c.a, c.b, c.limit), c.expected);
        // strcmp has no limit, so it is only checked where the limit exceeds both lengths and
        // cannot have cut the comparison short; "abcX"/"abcY" with limit 3 is skipped because
        // strcmp would answer -1 there.
        if (c.limit > std::max(strlen(c.a), strlen(c.b))) {
            EXPECT_EQ(host_strcmp(c.a, c.b), c.expected);
        }
        // Reads no further than the shorter string's NUL, capped by the limit, so neither literal
        // is overrun; "ab"/"abc" with limit 4 compares 3 bytes, NUL against 'c'. The host's memcmp
        // supplies the expected sign.
        const size_t bytes = std::min(c.limit, std::min(strlen(c.a), strlen(c.b)) + 1);
        const int expected_memcmp = memcmp(c.a, c.b, bytes);
        EXPECT_EQ(host_memcmp(c.a, c.b, bytes), expected_memcmp < 0 ? -1 : (expected_memcmp > 0 ? 1 : 0));
    }
}

// The arrays have no terminator; memcmp must compare the byte after the NUL, and with length 2 it
// stops before the difference.
TEST(FreestandingLibc, MemcmpLooksPastNulBytes) {
    const char a[] = {'x', '\0', 'a'};
    const char b[] = {'x', '\0', 'b'};
    EXPECT_EQ(host_memcmp(a, b, 3), -1);
    EXPECT_EQ(host_memcmp(a, b, 2), 0);
}

TEST(FreestandingLibc, Lengths) {
    EXPECT_EQ(host_strlen(""), 0u);
    EXPECT_EQ(host_strlen("halvo"), 5u);
    EXPECT_EQ(host_strnlen("halvo", 3), 3u);
    EXPECT_EQ(host_strnlen("halvo", 5), 5u);
    EXPECT_EQ(host_strnlen("halvo", 99), 5u);
    // strnlen must not read past its limit: no NUL within it here.
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    // No terminator in the array, so any read of a fifth byte would leave it.
    EXPECT_EQ(host_strnlen(unterminated, 4), 4u);
}

TEST(FreestandingLibc, ByteSearches) {
    const char text[] = "a/b/c";
    EXPECT_EQ(host_strchr(text, '/'), text + 1);
    EXPECT_EQ(host_strrchr(text, '/'), text + 3);
    EXPECT_EQ(host_strchr(text, 'x'), nullptr);
    EXPECT_EQ(host_strrchr(text, 'x'), nullptr);
    // The terminator itself can be searched for.
    EXPECT_EQ(host_strchr(text, '\0'), text + 5);
    EXPECT_EQ(host_strrchr(text, '\0'), text + 5);

    const unsigned char bytes[] = {1, 0, 0x41, 0xFF, 0x41};
    EXPECT_EQ(host_memchr(bytes, 0x41, sizeof bytes), bytes + 2);
    EXPECT_EQ(host_memchr(bytes, 0x141, sizeof bytes), bytes + 2);  // converted to unsigned char
    EXPECT_EQ(host_memchr(bytes, 0xFF, sizeof bytes), bytes + 3);
    EXPECT_EQ(host_memchr(bytes, 0x41, 2), nullptr);                // not beyond the length
    // A zero length finds nothing, even for a value that is present.
    EXPECT_EQ(host_memchr(bytes, 0, 0), nullptr);
}

// An empty needle matches at the haystack's start, even an empty one; "aaab"/"aab" needs the
// search to restart after a partial match at offset 0.
TEST(FreestandingLibc, Strstr) {
    struct Case {
        const char* haystack;
        const char* needle;
        int expected_offset;  // -1: not found
    };
    const Case cases[] = {
        {"console=ttyAMA0", "", 0},        {"console=ttyAMA0", "console", 0}, {"console=ttyAMA0", "ttyAMA0", 8},
        {"aaab", "aab", 1},                {"abc", "abcd", -1},               {"abc", "x", -1},
        {"", "", 0},                       {"", "a", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.haystack) + " / " + c.needle);
        char* found = host_strstr(c.haystack, c.needle);
        if (c.expected_offset < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            EXPECT_EQ(found, c.haystack + c.expected_offset);
        }
    }
}

// Copies and fills go through the firmware while boot services exist.
struct RecordedCall {
    void* destination;
    // Null for fills.
    const void* source;
    UINTN length;
    // Only meaningful for fills; copies record 0.
    UINT8 value;
};
// Global because the firmware callbacks are plain function pointers with no room for state; SetUp
// clears it for each test.
std::vector<RecordedCall> firmware_calls;

// Installed as CopyMem: records the arguments and copies nothing.
void record_copy(void* destination, const void* source, UINTN length) {
    firmware_calls.push_back({destination, source, length, 0});
}
// Installed as SetMem: records the arguments and fills nothing.
void record_fill(void* buffer, UINTN size, UINT8 value) { firmware_calls.push_back({buffer, nullptr, size, value}); }

class FreestandingCopyFill : public ::testing::Test {
protected:
    // Makes the global firmware_system_table point at a table owned by the fixture, whose boot
    // services are the recorders, and keeps the previous pointer so TearDown can restore it.
    void SetUp() override {
        firmware_calls.clear();
        boot_services_.CopyMem = record_copy;
        boot_services_.SetMem = record_fill;
        system_table_.BootServices = &boot_services_;
        saved_ = firmware_system_table;
        firmware_system_table = &system_table_;
    }
    void TearDown() override { firmware_system_table = saved_; }

    EFI_BOOT_SERVICES boot_services_{};
    EFI_SYSTEM_TABLE system_table_{};
    EFI_SYSTEM_TABLE* saved_ = nullptr;
};

// memcpy and memmove both go to CopyMem and return the destination; memset's int value reaches
// SetMem cut to a byte, so 0x1AB becomes 0xAB.
TEST_F(FreestandingCopyFill, GoThroughCopyMemAndSetMem) {
    char a[8] = {}, b[8] = {};
    EXPECT_EQ(host_memcpy(a, b, 8), a);
    EXPECT_EQ(host_memmove(b, a, 5), b);
    EXPECT_EQ(host_memset(a, 0x1AB, 7), a);
    ASSERT_EQ(firmware_calls.size(), 3u);
    EXPECT_EQ(firmware_calls[0].destination, a);
    EXPECT_EQ(firmware_calls[0].source, b);
    EXPECT_EQ(firmware_calls[0].length, 8u);
    EXPECT_EQ(firmware_calls[1].destination, b);
    EXPECT_EQ(firmware_calls[1].source, a);
    EXPECT_EQ(firmware_calls[1].length, 5u);
    EXPECT_EQ(firmware_calls[2].destination, a);
    EXPECT_EQ(firmware_calls[2].length, 7u);
    EXPECT_EQ(firmware_calls[2].value, 0xAB);
}

// With no boot services the routines do the work themselves, and memmove must handle overlap both
// ways: a plain forward copy of up+1 from up would give "aaaaaf" instead of "aabcdf".
TEST_F(FreestandingCopyFill, OverlappingMovesWithoutBootServices) {
    system_table_.BootServices = nullptr;
    char up[] = "abcdef";
    host_memmove(up + 1, up, 4);
    EXPECT_STREQ(up, "aabcdf");
    char down[] = "abcdef";
    host_memmove(down, down + 2, 4);
    EXPECT_STREQ(down, "cdefef");
    char filled[] = "xxxx";
    host_memset(filled + 1, '-', 2);
    EXPECT_STREQ(filled, "x--x");
    // Nothing reached the recorders in this mode.
    EXPECT_TRUE(firmware_calls.empty());
}

}  // namespace
