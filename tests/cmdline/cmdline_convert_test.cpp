/*
 * Tests efi_load_options_to_utf8, which converts the UTF-16 load options up to the first NUL, line
 * feed or end of buffer into a pool-allocated UTF-8 string and measures the whole raw buffer. The
 * allocation size follows the counted length plus the NUL, not the converted text. A lone high
 * surrogate is counted but dropped, so the buffer can be larger than the string. Lines longer than
 * 2047 bytes are cut back to the last blank outside quotes, and an error reports the counted
 * length.
 */
#include "cmdline/cmdline_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "initrd/measure_event.h"
#include "options/option_state.h"
#include "simfw/machine.h"
#include "simfw/tcg2_model.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies exactly LoadOptionsSize bytes, so the comparison also covers text after a NUL or line
// feed.
Bytes raw_load_options(simfw::Machine& machine) {
    const auto* p = static_cast<const uint8_t*>(machine.loaded_image().LoadOptions);
    return Bytes(p, p + machine.loaded_image().LoadOptionsSize);
}

class Convert : public OptionStateTest {
protected:
    // Converts and frees, returning the line and the size of its allocation.
    std::string convert(uint64_t* allocated = nullptr) {
        // The difference in pool bytes is taken as the size of the line, assuming the line is the
        // only EfiLoaderData block the call leaves behind.
        const uint64_t bytes_before = machine.pool_bytes(EfiLoaderData);
        char* line = efi_load_options_to_utf8(&machine.loaded_image());
        EXPECT_NE(line, nullptr);
        // Avoids building a std::string from a null pointer and calling FreePool on null.
        if (!line) return "<null>";
        if (allocated) *allocated = machine.pool_bytes(EfiLoaderData) - bytes_before;
        std::string text = line;
        machine.boot_services()->FreePool(line);
        return text;
    }

    simfw::Machine machine;
};

struct ConvertCase {
    const char* name;
    std::u16string options;
    // Whether set_load_options stores a terminating NUL unit in the buffer.
    bool nul_terminated;
    std::string line;
    uint64_t allocated;  // the counted length plus the NUL
};

void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class ConvertedLine : public Convert, public ::testing::WithParamInterface<ConvertCase> {};

TEST_P(ConvertedLine, IsTheUtf8OfTheFirstLineAndTheWholeBufferIsMeasured) {
    const ConvertCase& c = GetParam();
    simfw::Tcg2Model tpm(machine);
    machine.set_load_options(c.options, c.nul_terminated);

    uint64_t allocated = 0;
    EXPECT_EQ(convert(&allocated), c.line);
    EXPECT_EQ(allocated, c.allocated);

    ASSERT_EQ(tpm.measurements().size(), 1u);
    EXPECT_EQ(tpm.measurements()[0].hashed, raw_load_options(machine));
    EXPECT_EQ(tpm.measurements()[0].record.bytes.size(), 52u);
    EXPECT_EQ(machine.console_text(), "");
}

// Plain text has 23 characters plus the NUL, giving 24. For {a, D83D} with a NUL, the surrogate is
// counted as 3 bytes, so 1 + 3 + 1 = 5 are allocated, yet the conversion drops it and leaves "a".
// Without the NUL, a high surrogate in the last unit counts nothing, so 1 + 1 = 2.
INSTANTIATE_TEST_SUITE_P(
    Options, ConvertedLine,
    ::testing::Values(
        ConvertCase{"plain", u"console=ttyAMA0 nokaslr", true, "console=ttyAMA0 nokaslr", 24},
        ConvertCase{"without NUL", u"quiet", false, "quiet", 6},
        ConvertCase{"line feed ends the line", u"quiet\nnokaslr", true, "quiet", 6},
        ConvertCase{"line feed first", u"\nnokaslr", true, "", 1},
        ConvertCase{"text after the NUL", std::u16string(u"quiet\0nokaslr", 13), true, "quiet", 6},
        ConvertCase{"carriage return kept", u"a\rb", true, "a\rb", 4},
        ConvertCase{"quotes kept", u"init=\"/bin/sh -c x\" quiet", true, "init=\"/bin/sh -c x\" quiet", 26},
        ConvertCase{"no-break space", u"a\u00a0b", true, "a\xc2\xa0" "b", 5},
        ConvertCase{"three-byte character", u"\u20ac1", true, "\xe2\x82\xac" "1", 5},
        ConvertCase{"surrogate pair", u"x\U0001F600y", true, "x\xf0\x9f\x98\x80y", 7},
        ConvertCase{"lone low surrogate", std::u16string{u'a', 0xDC00, u'b'}, true, "a\xef\xbf\xbd" "b", 6},
        ConvertCase{"lone high surrogate before a letter", std::u16string{0xD800, u'a'}, true, "\xef\xbf\xbd" "a", 5},
        // A lone high surrogate as the last counted character is dropped by
        // the conversion; the buffer keeps the counted size.
        ConvertCase{"lone high surrogate before NUL", std::u16string{u'a', 0xD83D}, true, "a", 5},
        ConvertCase{"lone high surrogate before line feed", std::u16string{u'a', 0xD83D, u'\n', u'b'}, true, "a",
                    5},
        ConvertCase{"high surrogate in the last unit", std::u16string{u'a', 0xD83D}, false, "a", 2}));

// Five bytes hold two whole UTF-16 units. The fifth byte is no unit, so it is hashed but not
// converted.
TEST_F(Convert, OddSizeMeasuresTheLastByteButDoesNotConvertIt) {
    simfw::Tcg2Model tpm(machine);
    const Bytes raw = {'a', 0, 'b', 0, 'c'};
    machine.set_load_options_raw(raw);
    EXPECT_EQ(convert(), "ab");
    ASSERT_EQ(tpm.measurements().size(), 1u);
    EXPECT_EQ(tpm.measurements()[0].hashed, raw);
}

// A null pointer with size 16 and a real buffer with size 0 are both treated as absent: a 1-byte
// allocation holding only the NUL, and no measurement either time.
TEST_F(Convert, AbsentOptionsGiveAnEmptyLineAndNoMeasurement) {
    simfw::Tcg2Model tpm(machine);
    machine.loaded_image().LoadOptions = nullptr;
    machine.loaded_image().LoadOptionsSize = 16;
    uint64_t allocated = 0;
    EXPECT_EQ(convert(&allocated), "");
    EXPECT_EQ(allocated, 1u);

    machine.set_load_options(u"nokaslr");
    machine.loaded_image().LoadOptionsSize = 0;
    EXPECT_EQ(convert(&allocated), "");
    EXPECT_EQ(allocated, 1u);
    EXPECT_TRUE(tpm.measurements().empty());
}

// The warning carries the status injected into HashLogExtendEvent, and the line is still produced.
TEST_F(Convert, MeasurementFailureDoesNotStopTheConversion) {
    simfw::Tcg2Model tpm(machine);
    machine.set_load_options(u"nokaslr");
    machine.fail_nth(simfw::Service::Tcg2_HashLogExtendEvent, 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(convert(), "nokaslr");
    EXPECT_EQ(machine.console_text(), "EFI stub: WARNING: Failed to measure data for event 1: 0x8000000000000007\r\n");
}

// With no TPM model, the failed line allocation is the only allocation the call makes. It returns
// null and prints nothing.
TEST_F(Convert, FailedAllocationGivesNullSilentlyAndHoldsNothing) {
    machine.set_load_options(u"nokaslr");
    const simfw::Holdings before = machine.holdings();
    machine.fail_nth(simfw::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(efi_load_options_to_utf8(&machine.loaded_image()), nullptr);
    EXPECT_EQ(machine.console_text(), "");
    EXPECT_TRUE(machine.nothing_held_beyond(before));
}

std::u16string repeat(char16_t unit, size_t count) { return std::u16string(count, unit); }

struct LongCase {
    const char* name;
    std::u16string options;
    std::string line;
    const char* console;
};

void PrintTo(const LongCase& c, std::ostream* os) { *os << c.name; }

class LongLine : public Convert, public ::testing::WithParamInterface<LongCase> {};

// Comparing sizes first gives a short report before the long strings are compared.
TEST_P(LongLine, IsCutBackToTheLastBlankOutsideQuotes) {
    machine.set_load_options(GetParam().options);
    const std::string line = convert();
    EXPECT_EQ(line.size(), GetParam().line.size());
    EXPECT_EQ(line, GetParam().line);
    EXPECT_EQ(machine.console_text(), GetParam().console);
}

const std::string kA2040(2040, 'a');

// "quiet " plus 2042 letters is 2048 bytes, one over the limit. The last blank outside quotes sits
// at offset 5, so the line is cut to "quiet". In the lone-surrogate case, x (1) plus D800 (counted
// 3) gives a cut at 4, but the converted text is only "x".
INSTANTIATE_TEST_SUITE_P(
    Lines, LongLine,
    ::testing::Values(
        LongCase{"2047 bytes", repeat(u'a', 2047), std::string(2047, 'a'), ""},
        LongCase{"2047 bytes before a line feed", repeat(u'a', 2047) + u"\n" + repeat(u'b', 100),
                 std::string(2047, 'a'), ""},
        LongCase{"2048 bytes with a blank", u"quiet " + repeat(u'a', 2042), "quiet",
                 "EFI stub: ERROR: Command line is too long: truncated to 5 bytes\r\n"},
        LongCase{"options behind the cut are lost", repeat(u'a', 2040) + u" nokaslr", kA2040,
                 "EFI stub: ERROR: Command line is too long: truncated to 2040 bytes\r\n"},
        LongCase{"no blank at all", repeat(u'a', 3000), "",
                 "EFI stub: ERROR: Command line is too long: truncated to 0 bytes\r\n"},
        LongCase{"blank only inside quotes", u"\"a " + repeat(u'a', 2100) + u"\"", "",
                 "EFI stub: ERROR: Command line is too long: truncated to 0 bytes\r\n"},
        LongCase{"no-break space is no blank", u"x \u00a0" + repeat(u'a', 2100), "x",
                 "EFI stub: ERROR: Command line is too long: truncated to 1 bytes\r\n"},
        LongCase{"multi-byte character crossing", u"x " + repeat(u'a', 2044) + u"\u20ac", "x",
                 "EFI stub: ERROR: Command line is too long: truncated to 1 bytes\r\n"},
        LongCase{"blank that crosses the limit", repeat(u'a', 2047) + u" b", std::string(2047, 'a'),
                 "EFI stub: ERROR: Command line is too long: truncated to 2047 bytes\r\n"},
        // Counted as 3 bytes up to the cut, dropped by the conversion.
        LongCase{"lone high surrogate before the cut", u"x" + repeat(char16_t{0xD800}, 1) + u" " + repeat(u'a', 2050), "x",
                 "EFI stub: ERROR: Command line is too long: truncated to 4 bytes\r\n"},
        LongCase{"quoted blanks, then a blank outside", u"\"a b\" c " + repeat(u'a', 2050), "\"a b\" c",
                 "EFI stub: ERROR: Command line is too long: truncated to 7 bytes\r\n"}));

// The buffer keeps the counted 4 bytes plus the NUL, while the hash still covers the line feed and
// "initrd=/b" after it.
TEST_F(Convert, ACutLineKeepsItsCountedBufferAndTheWholeBufferIsMeasured) {
    simfw::Tcg2Model tpm(machine);
    machine.set_load_options(u"x" + repeat(char16_t{0xD800}, 1) + u" " + repeat(u'a', 2050) + u"\ninitrd=/b");
    uint64_t allocated = 0;
    EXPECT_EQ(convert(&allocated), "x");
    EXPECT_EQ(allocated, 5u);  // the kept length as counted, 4, and the NUL
    ASSERT_EQ(tpm.measurements().size(), 1u);
    EXPECT_EQ(tpm.measurements()[0].hashed, raw_load_options(machine));
}

TEST_F(Convert, TooLongMessageIsAnErrorAndPrintsUnderQuiet) {
    stub_log_threshold = 4;
    machine.set_load_options(repeat(u'a', 3000));
    EXPECT_EQ(convert(), "");
    EXPECT_EQ(machine.console_text(), "EFI stub: ERROR: Command line is too long: truncated to 0 bytes\r\n");
}

}  // namespace
