// The UTF-8 to UTF-16 console writer: decoding, line feeds and chunks.
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/console_write.h"
#include "simfw/machine.h"

namespace {

// One decoding case: a label for gtest output, the UTF-8 bytes written and the UTF-16 units the
// console must receive.
struct DecodeCase {
    const char* label;
    std::string bytes;
    std::u16string units;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.label; }

class ConsoleDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(ConsoleDecode, WritesTheUnits) {
    const DecodeCase& c = GetParam();
    // A fresh machine per case, so the console holds only this write.
    simfw::Machine machine;
    efi_con_out_write_utf8(c.bytes.c_str());
    EXPECT_EQ(machine.console_utf16(), c.units);
}

// Each LF becomes CR LF, even after a CR. Code points above U+FFFF become a surrogate pair:
// U+1D800 minus 0x10000 is 0xD800, whose top ten bits 0x36 give 0xD836 and whose low ten bits 0
// give 0xDC00. Overlong forms, encoded surrogates, values above U+10FFFF, 0xF8 and 0xFF leads,
// lone continuations and sequences cut by the end go out byte by byte, each as the unit of the
// same value. After a bad continuation, decoding resumes at that byte.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ConsoleDecode,
    testing::Values(DecodeCase{"line feed", "a\nb", u"a\r\nb"}, DecodeCase{"CR LF", "\r\n", u"\r\r\n"},
                    DecodeCase{"two-byte", "\xC3\xA9", u"\u00E9"},
                    DecodeCase{"overlong pair", "\xC0\xA9", u"\u00C0\u00A9"},
                    DecodeCase{"overlong triple", "\xE0\x80\xAF", u"\u00E0\u0080\u00AF"},
                    DecodeCase{"encoded surrogate", "\xED\xA0\x80", u"\u00ED\u00A0\u0080"},
                    DecodeCase{"U+1F600", "\xF0\x9F\x98\x80", u"\U0001F600"},
                    DecodeCase{"U+1D800", "\xF0\x9D\xA0\x80", std::u16string{0xD836, 0xDC00}},
                    DecodeCase{"above U+10FFFF", "\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080"},
                    DecodeCase{"U+10FFFF", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                    DecodeCase{"U+FFFF", "\xEF\xBF\xBF", u"\uFFFF"},
                    DecodeCase{"lead byte at the end", "a\xC3", u"a\u00C3"},
                    DecodeCase{"sequence cut by the end", "\xE2\x82", u"\u00E2\u0082"},
                    DecodeCase{"bad continuation resumes", "\xC3" "A\xC3\xA9", u"\u00C3A\u00E9"},
                    DecodeCase{"lone continuation", "\x80", u"\u0080"},
                    DecodeCase{"five leading ones", "\xF8\x88\x80\x80\x80", u"\u00F8\u0088\u0080\u0080\u0080"},
                    DecodeCase{"0xFF", "\xFF", u"\u00FF"}, DecodeCase{"control byte", "\x01", u"\u0001"}));

TEST(ConsoleWrite, EmptyTextMakesNoCall) {
    simfw::Machine machine;
    // An empty string leads to no output call at all, not to a call with an empty string.
    efi_con_out_write_utf8("");
    EXPECT_TRUE(machine.console_writes().empty());
}

TEST(ConsoleWrite, LeadByteBeforeTheTerminatorReadsNothingBehindIt) {
    simfw::Machine machine;
    // The byte behind the terminator would complete the sequence if read.
    const char text[] = {'\xC3', '\0', '\xA9', '\0'};
    efi_con_out_write_utf8(text);
    EXPECT_EQ(machine.console_utf16(), u"\u00C3");
}

TEST(ConsoleWrite, ThreeHundredBytesGoOutIn126_126_48) {
    simfw::Machine machine;
    const std::string text(300, 'x');
    efi_con_out_write_utf8(text.c_str());
    std::vector<size_t> sizes;
    for (const auto& w : machine.console_writes()) sizes.push_back(w.size());
    // Chunks hold up to 126 units, so 300 ASCII bytes give two full chunks and the 48 left over:
    // 126 + 126 + 48 = 300.
    EXPECT_EQ(sizes, (std::vector<size_t>{126, 126, 48}));
    EXPECT_EQ(machine.console_text(), text);
}

// Pairs at the flush boundary stay together: the chunk grows to 127 units.
TEST(ConsoleWrite, PairsAtTheChunkBoundaryStayTogether) {
    const struct {
        const char* label;
        std::string tail;
        std::u16string first_chunk_end;
    } cases[] = {{"line feed", "\nz", u"a\r\n"}, {"surrogate pair", "\xF0\x9F\x98\x80z", u"a\U0001F600"}};
    for (const auto& c : cases) {
        simfw::Machine machine;
        // 125 units of 'a' leave room for one more before the 126-unit flush point. The tail's two
        // units, CR LF or the surrogate pair, both go in to give 127, and 'z' opens the second
        // write.
        efi_con_out_write_utf8((std::string(125, 'a') + c.tail).c_str());
        const auto& writes = machine.console_writes();
        ASSERT_EQ(writes.size(), 2u) << c.label;
        EXPECT_EQ(writes[0].size(), 127u) << c.label;
        EXPECT_TRUE(writes[0].ends_with(c.first_chunk_end)) << c.label;
        EXPECT_EQ(writes[1], u"z") << c.label;
    }
}

// Random text of ASCII, line feeds and four-byte characters: no chunk is
// longer than 127 units or ends inside a pair, and together they give the
// whole text.
TEST(ConsoleWrite, RandomTextChunksNeverSplitPairs) {
    // A fixed seed makes a failing iteration reproducible.
    std::mt19937_64 random(0x5eed0004);
    for (int iteration = 0; iteration < 200; iteration++) {
        simfw::Machine machine;
        std::string text;
        std::u16string expected;
        for (size_t n = random() % 600; n > 0; n--) {
            // Cases 2 and 3 both add 'q', so about half the items are plain ASCII.
            switch (random() % 4) {
                case 0: text += '\n'; expected += u"\r\n"; break;
                case 1: text += "\xF0\x9F\x98\x80"; expected += u"\U0001F600"; break;
                default: text += 'q'; expected += u'q'; break;
            }
        }
        efi_con_out_write_utf8(text.c_str());
        std::u16string joined;
        for (const auto& w : machine.console_writes()) {
            ASSERT_GT(w.size(), 0u);
            ASSERT_LE(w.size(), 127u);
            // A chunk ending in CR would split a CR LF, and one ending in a high surrogate (0xD800
            // to 0xDBFF) would split a pair; neither may happen.
            ASSERT_NE(w.back(), u'\r');
            ASSERT_FALSE(w.back() >= 0xD800 && w.back() <= 0xDBFF);
            joined += w;
        }
        // The joined chunks must give the whole converted text, so nothing is dropped or repeated
        // at a boundary.
        ASSERT_EQ(joined, expected);
    }
}

TEST(ConsoleWrite, Utf16GoesOutInOneCall) {
    simfw::Machine machine;
    // UTF-16 text goes out unchanged in a single call, its CR LF included, with no chunking.
    EXPECT_EQ(efi_con_out_write_utf16(u"one\r\ncall"), EFI_SUCCESS);
    EXPECT_EQ(machine.console_writes(), (std::vector<std::u16string>{u"one\r\ncall"}));
}

}  // namespace
