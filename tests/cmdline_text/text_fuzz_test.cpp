// Random bytes through the splitter and the number readers. Each input sits
// in an exactly-sized heap allocation, so that AddressSanitizer (in the
// sanitizer build) reports any access outside the text; the checks below
// hold in either build.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "cmdline/number_parse.h"
#include "cmdline/param_split.h"

namespace {

// Mostly the bytes the routines react to, some of everything else.
std::vector<char> random_text(std::mt19937_64& random) {
    static const char interesting[] = "\"= \t-,0x1aF9kKeE\xA0\xC3";
    // Lengths run from 0 to 39, so empty texts are part of the mix.
    const size_t length = random() % 40;
    std::vector<char> text;
    for (size_t i = 0; i < length; i++) {
        // One byte in four is any value from 1 to 255 and never 0, so the terminator added by
        // exact_copy is the only NUL. The rest come from the table, whose sizeof counts its own
        // NUL and is reduced by one.
        char c = (random() % 4 == 0) ? static_cast<char>(random() % 255 + 1)
                                     : interesting[random() % (sizeof interesting - 1)];
        text.push_back(c);
    }
    return text;
}

// A NUL-terminated copy in its own allocation of exactly the text's size.
std::unique_ptr<char[]> exact_copy(const std::vector<char>& text) {
    // Exactly one byte beyond the text, for the terminator, so any read past it leaves the
    // allocation.
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    // The copy is skipped for an empty text, whose vector may hand back a null data pointer.
    if (!text.empty()) memcpy(copy.get(), text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// Includes begin + length, the terminator's address, which is where a walk or a reader stops on
// reaching the end of the text.
bool inside(const char* p, const char* begin, size_t length) { return p >= begin && p <= begin + length; }

TEST(TextFuzz, SplitterStaysInsideTheText) {
    // A fixed seed makes a failing iteration reproducible from run to run.
    std::mt19937_64 random(0x5eed0001);
    for (int iteration = 0; iteration < 20000; iteration++) {
        const std::vector<char> text = random_text(random);
        std::unique_ptr<char[]> line = exact_copy(text);
        char* const begin = line.get();
        const size_t length = text.size();

        size_t parameters = 0;
        // The same walk as the scanner's: blanks skipped once, then one cut per parameter until
        // the terminator.
        for (char* p = skip_blanks(begin); *p;) {
            ASSERT_TRUE(inside(p, begin, length));
            char* name = nullptr;
            char* value = nullptr;
            char* next = cut_next_parameter(p, &name, &value);
            // A cut that did not move forward would spin forever on the same spot; this stops the
            // test instead.
            ASSERT_GT(next, p) << "no progress";
            ASSERT_TRUE(inside(next, begin, length));
            ASSERT_TRUE(inside(name, begin, length));
            ASSERT_LE(name + strlen(name), begin + length);
            if (value) {
                ASSERT_TRUE(inside(value, begin, length));
                ASSERT_LE(value + strlen(value), begin + length);
                // The value must start after the name, since an '=' at a parameter's first
                // position never splits it.
                ASSERT_GT(value, name);
            }
            // Every cut consumes at least one byte, so a text of length bytes can yield at most
            // length parameters.
            ASSERT_LE(++parameters, length);
            p = next;
        }
        // The cuts write only inside the text, so the byte at the end is still a NUL afterwards.
        ASSERT_EQ(begin[length], '\0');
    }
}

TEST(TextFuzz, NumberReadersStayInsideTheText) {
    std::mt19937_64 random(0x5eed0002);
    // Every reader is driven with each of these bases, 0 included, on every suffix of the text.
    const uint32_t bases[] = {0, 8, 10, 16, 2, 36};
    for (int iteration = 0; iteration < 20000; iteration++) {
        const std::vector<char> bytes = random_text(random);
        std::unique_ptr<char[]> owned = exact_copy(bytes);
        const char* const text = owned.get();
        const size_t length = bytes.size();

        // start runs up to length itself, so the empty suffix made of the terminator alone is
        // tried too.
        for (size_t start = 0; start <= length; start++) {
            const char* s = text + start;
            const char* end = nullptr;
            for (uint32_t base : bases) {
                parse_unsigned(s, &end, base);
                // end must land between s and the terminator, both ends included.
                ASSERT_TRUE(inside(end, s, length - start));
                parse_signed(s, &end, base);
                ASSERT_TRUE(inside(end, s, length - start));
            }
            read_size_with_unit(s, &end);
            ASSERT_TRUE(inside(end, s, length - start));

            const char* cursor = s;
            int32_t value;
            // Only the cursor's final position is checked; the value read is not.
            read_list_integer(&cursor, &value);
            ASSERT_TRUE(inside(cursor, s, length - start));
        }

        // Exactly capacity slots, so a write past the array shows.
        const int32_t capacity = static_cast<int32_t>(random() % 6);
        // A zero capacity still gets one slot so that values.data() points at storage; the reader
        // is still told 0.
        std::vector<int32_t> values(capacity > 0 ? static_cast<size_t>(capacity) : 1);
        const char* stop = read_integer_ranges(text, capacity, values.data());
        ASSERT_TRUE(inside(stop, text, length));
    }
}

}  // namespace
