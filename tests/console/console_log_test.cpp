// Levelled messages on the simulated console: markers, threshold, prefix
// and the 255-byte limit.
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/console_log.h"
#include "simfw/machine.h"

namespace {

// Each test gets a fresh simulated machine. The destructor puts the threshold back to 5, so a case
// that changes it cannot leak into the next test.
class ConsoleLog : public testing::Test {
protected:
    ~ConsoleLog() override { stub_log_threshold = 5; }
    simfw::Machine machine;
};

// Checks the default the other tests start from, which is also the value the fixture restores.
TEST_F(ConsoleLog, ThresholdStartsAtFive) { EXPECT_EQ(stub_log_threshold, 5); }

// One efi_log call: the threshold in force, the format, the UTF-16 text expected on the console
// and the count efi_log must return.
struct LevelCase {
    int32_t threshold;
    const char* format;
    std::u16string printed;
    int32_t result;
};

void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << "threshold " << c.threshold << ", format '";
    // A byte 1 is written as \x01 so that marked formats stay readable in gtest output.
    for (const char* p = c.format; *p; p++) *os << (*p == 1 ? "\\x01" : std::string(1, *p));
    *os << '\'';
}

class ConsoleLogLevel : public ConsoleLog, public testing::WithParamInterface<LevelCase> {};

TEST_P(ConsoleLogLevel, PrintsOrDrops) {
    const LevelCase& c = GetParam();
    stub_log_threshold = c.threshold;
    EXPECT_EQ(efi_log(c.format), c.result);
    EXPECT_EQ(machine.console_utf16(), c.printed);
}

// A marked message prints behind "EFI stub: " only when its level lies below the threshold:
// LOG_MARKER "7" is dropped at 5 and printed at 10, and "0" prints at 1. Unmarked and continuation
// text prints at any threshold with no prefix, as does a byte 1 followed by '8' or 'z'. The count
// leaves out marker and prefix and is taken before LF becomes CR LF, so "abcd\n" gives 5; a
// dropped message gives 0.
INSTANTIATE_TEST_SUITE_P(
    Markers, ConsoleLogLevel,
    testing::Values(LevelCase{5, LOG_INFO "abcd\n", u"", 0},
                    LevelCase{10, LOG_INFO "abcd\n", u"EFI stub: abcd\r\n", 5},
                    LevelCase{4, LOG_ERROR "ERROR: x\n", u"EFI stub: ERROR: x\r\n", 9},
                    LevelCase{4, LOG_WARNING "WARNING: w\n", u"", 0},
                    LevelCase{5, LOG_WARNING "WARNING: w\n", u"EFI stub: WARNING: w\r\n", 11},
                    LevelCase{4, "plain\n", u"plain\r\n", 6}, LevelCase{5, "plain", u"plain", 5},
                    LevelCase{10, "plain", u"plain", 5},
                    LevelCase{4, LOG_CONTINUATION "more", u"more", 4},
                    LevelCase{10, LOG_CONTINUATION "more", u"more", 4},
                    LevelCase{4, "\x01" "8x", u"\u0001" "8x", 3}, LevelCase{4, "\x01" "zx", u"\u0001zx", 3},
                    LevelCase{4, "\x01", u"\u0001", 1}, LevelCase{5, LOG_MARKER "7seven", u"", 0},
                    LevelCase{10, LOG_MARKER "7seven", u"EFI stub: seven", 5},
                    LevelCase{1, LOG_MARKER "0zero", u"EFI stub: zero", 4},
                    LevelCase{5, LOG_ERROR, u"EFI stub: ", 0}));

TEST_F(ConsoleLog, PrefixIsAWriteOfItsOwn) {
    // The prefix reaches the console in a write of its own, ahead of the formatted message.
    efi_log(LOG_ERROR "ERROR: code %d\n", 7);
    EXPECT_EQ(machine.console_writes(), (std::vector<std::u16string>{u"EFI stub: ", u"ERROR: code 7\r\n"}));
}

TEST_F(ConsoleLog, FormatsArguments) {
    const char16_t wide[] = u"\u00E9t\u00E9";
    // 22 is the UTF-8 byte count before the LF becomes CR LF. "n=-3 abcdef " is 12 bytes, the %ls
    // text turns into 5 UTF-8 bytes, and "|", "  7" and the LF add 1, 3 and 1.
    EXPECT_EQ(efi_log("%s=%d %lx %ls|%3u\n", "n", -3, 0xabcdefUL, wide, 7u), 22);
    EXPECT_EQ(machine.console_text(), "n=-3 abcdef \xC3\xA9t\xC3\xA9|  7\r\n");
}

TEST_F(ConsoleLog, MessageOf255BytesPrintsWhole) {
    const std::string text(255, 'm');
    // 255 bytes is the most that fits, so the message is printed whole and its length returned.
    EXPECT_EQ(efi_log("%s", text.c_str()), 255);
    EXPECT_EQ(machine.console_text(), text);
}

TEST_F(ConsoleLog, MessageOf256BytesIsCut) {
    const std::string text(255, 'm');
    // The 256th byte, the 'X', does not fit. efi_log returns -1 and prints the prefix and the
    // first 255 bytes, then "[Message truncated]\r\n" as its last write.
    EXPECT_EQ(efi_log(LOG_ERROR "%sX", text.c_str()), -1);
    EXPECT_EQ(machine.console_text(), "EFI stub: " + text + "[Message truncated]\r\n");
    EXPECT_EQ(machine.console_writes().back(), u"[Message truncated]\r\n");
}

TEST_F(ConsoleLog, CutInsideACharacterPrintsItsBytesAsSingleUnits) {
    // 254 bytes, then the two bytes of U+00E9: the cut keeps only 0xC3.
    const std::string text(254, 'm');
    EXPECT_EQ(efi_log("%s\xC3\xA9", text.c_str()), -1);
    const std::u16string& out = machine.console_utf16();
    // The lone lead byte is shown as the unit U+00C3, the same as the console writer does for a
    // sequence cut by the end.
    EXPECT_EQ(out, std::u16string(254, u'm') + u"\u00C3" + u"[Message truncated]\r\n");
}

TEST_F(ConsoleLog, NothingIsWrittenOnceBootServicesAreGone) {
    UINTN size = 0, key = 0, descriptor_size = 0;
    UINT32 version = 0;
    EFI_BOOT_SERVICES* bs = machine.boot_services();
    // The first call, with no buffer, only reports the size needed; the second fetches the map key
    // that ExitBootServices must be given.
    ASSERT_EQ(bs->GetMemoryMap(&size, nullptr, &key, &descriptor_size, &version), EFI_BUFFER_TOO_SMALL);
    std::vector<uint8_t> map(size);
    ASSERT_EQ(bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data()), &key, &descriptor_size,
                               &version),
              EFI_SUCCESS);
    ASSERT_EQ(bs->ExitBootServices(machine.image_handle(), key), EFI_SUCCESS);

    // Once boot services are gone, efi_log still formats the message and returns its length, 12
    // here, but makes no console write.
    EXPECT_EQ(efi_log(LOG_ERROR "ERROR: late\n"), 12);
    EXPECT_EQ(machine.console_writes().size(), 0u);
}

}  // namespace
