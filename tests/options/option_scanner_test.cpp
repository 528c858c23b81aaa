/*
 * Checks how efi_scan_stub_options turns a kernel command line into the stub's global option
 * state: the flag set, the log threshold and the display request. Every test starts from the state
 * reset by OptionStateTest and runs against a fresh simfw::Machine; the globals are read back as
 * one State by current_state, so an unexpected change in any field fails the case. Table cases pin
 * down the parsing rules, and fixture tests cover the 2047-byte limit, the caller's buffer, null
 * input and a failed pool allocation. comma_list_contains is checked by its own table.
 */
#include "cmdline/option_scanner.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "options/option_state.h"
#include "simfw/machine.h"

namespace {

// The option state after a scan, as the tests write it down.
struct State {
    // Defaults mirror reset_option_state (all flags 0, threshold 5, no display request), so
    // State{} is the untouched state; the defaulted operator== compares every field.
    uint8_t nosoftreserve = 0, nokaslr = 0, noinitrd = 0, nochunk = 0, novamap = 0, disable_early_pci_dma = 0;
    int32_t threshold = 5;
    DisplayRequestKind display = DisplayRequestKind::None;
    bool operator==(const State&) const = default;
};

// gtest calls this to print a State in failure messages; the casts make the uint8_t flags and the
// enum print as numbers rather than characters.
void PrintTo(const State& s, std::ostream* os) {
    *os << "{nosoftreserve " << int(s.nosoftreserve) << ", nokaslr " << int(s.nokaslr) << ", noinitrd "
        << int(s.noinitrd) << ", nochunk " << int(s.nochunk) << ", novamap " << int(s.novamap)
        << ", disable_early_pci_dma " << int(s.disable_early_pci_dma) << ", threshold " << s.threshold
        << ", display " << static_cast<uint32_t>(s.display) << "}";
}

// The braced list fills State's fields in declaration order, so a field added to State must be
// added here in the same place.
State current_state() {
    const StubOptionFlags& f = stub_option_flags;
    return {f.nosoftreserve, f.nokaslr,          f.noinitrd,           f.nochunk, f.novamap,
            f.disable_early_pci_dma, stub_log_threshold, display_request.kind};
}

// Starts from the default State and lets a captureless lambda, which converts to this function
// pointer, change only the fields a case expects.
State with(void (*edit)(State&)) {
    State s;
    edit(s);
    return s;
}

// OptionStateTest resets the globals before and after every test; the machine is the firmware
// whose pool allocations the tests count.
class Scanner : public OptionStateTest {
protected:
    simfw::Machine machine;
};

struct LineCase {
    const char* line;
    State expected;
};

// Failure output names a case by its command line.
void PrintTo(const LineCase& c, std::ostream* os) { *os << '\'' << c.line << '\''; }

class ScannedLine : public Scanner, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ScannedLine, SetsTheOptionState) {
    // Holdings are taken before the scan, so the check after it shows the scanner released
    // whatever it allocated.
    const simfw::Holdings before = machine.holdings();
    ASSERT_EQ(efi_scan_stub_options(GetParam().line), EFI_SUCCESS);
    EXPECT_EQ(current_state(), GetParam().expected);
    EXPECT_TRUE(machine.nothing_held_beyond(before));
    EXPECT_EQ(machine.console_text(), "");  // the scanner prints nothing
}

using K = DisplayRequestKind;

// 'nokaslr=0' still sets the flag, so a value after it is not read. A bare 'efi' without '='
// leaves nochunk, novamap and nosoftreserve as they were, while 'efi=' clears them. Items match
// whole and exactly: 'efi=debugx,novamap' skips the unknown item and still applies novamap, and in
// 'efi="novamap, debug"' the blank keeps ' debug' from matching. Inside quotes a blank does not
// split, so the 'nokaslr' within the init value is not read. Only efifb items reach the display
// request; the vesafb one leaves List in place.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScannedLine,
    ::testing::Values(
        LineCase{"", {}}, LineCase{"   ", {}}, LineCase{"console=ttyAMA0 root=/dev/vda", {}},
        LineCase{"nokaslr", with([](State& s) { s.nokaslr = 1; })},
        LineCase{"nokaslr=0", with([](State& s) { s.nokaslr = 1; })},
        LineCase{"noinitrd", with([](State& s) { s.noinitrd = 1; })},
        LineCase{"quiet", with([](State& s) { s.threshold = 4; })},
        // The last of "quiet" and "efi=debug" decides the threshold.
        LineCase{"quiet efi=debug", with([](State& s) { s.threshold = 10; })},
        LineCase{"efi=debug quiet", with([](State& s) { s.threshold = 4; })},
        LineCase{"efi=debug efi=novamap", with([](State& s) { s.threshold = 10, s.novamap = 1; })},
        // nochunk, novamap and nosoftreserve are assigned at every "efi".
        LineCase{"efi=novamap efi=debug", with([](State& s) { s.threshold = 10; })},
        LineCase{"efi=nochunk,novamap,nosoftreserve",
                 with([](State& s) { s.nochunk = 1, s.novamap = 1, s.nosoftreserve = 1; })},
        LineCase{"efi=nochunk,novamap,nosoftreserve efi=", {}},
        // An empty list changes nothing but the three assigned flags.
        LineCase{"efi=disable_early_pci_dma,debug,novamap quiet efi=",
                 with([](State& s) { s.disable_early_pci_dma = 1, s.threshold = 4; })},
        LineCase{"efi=nochunk,novamap,nosoftreserve efi",
                 with([](State& s) { s.nochunk = 1, s.novamap = 1, s.nosoftreserve = 1; })},
        // disable_early_pci_dma keeps its value unless named; both names leave it 0.
        LineCase{"efi=disable_early_pci_dma efi=debug",
                 with([](State& s) { s.disable_early_pci_dma = 1, s.threshold = 10; })},
        LineCase{"efi=no_disable_early_pci_dma,disable_early_pci_dma", {}},
        LineCase{"efi=disable_early_pci_dma,no_disable_early_pci_dma", {}},
        LineCase{"efi=disable_early_pci_dma efi=no_disable_early_pci_dma", {}},
        // Names and keywords compare exactly.
        LineCase{"EFI=novamap", {}}, LineCase{"Nokaslr QUIET", {}},
        LineCase{"efi=novamap efi=NOVAMAP", {}},
        LineCase{"efi=novamap,", with([](State& s) { s.novamap = 1; })},
        LineCase{"efi=,novamap", with([](State& s) { s.novamap = 1; })},
        LineCase{"efi=novamapx", {}}, LineCase{"efi=xnovamap", {}},
        LineCase{"efi=debugx,novamap", with([](State& s) { s.novamap = 1; })},
        LineCase{"nosoftreserve novamap debug", {}},
        // "--" ends the scan, but only without a value.
        LineCase{"-- nokaslr", {}}, LineCase{"quiet -- nokaslr", with([](State& s) { s.threshold = 4; })},
        LineCase{"--=1 nokaslr", with([](State& s) { s.nokaslr = 1; })},
        LineCase{"--= nokaslr", with([](State& s) { s.nokaslr = 1; })},
        // Quotes around a parameter or a value.
        LineCase{"\"nokaslr\"", with([](State& s) { s.nokaslr = 1; })},
        LineCase{"efi=\"novamap,debug\"", with([](State& s) { s.novamap = 1, s.threshold = 10; })},
        LineCase{"efi=\"novamap, debug\"", with([](State& s) { s.novamap = 1; })},
        LineCase{"init=\"/bin/sh nokaslr\" quiet", with([](State& s) { s.threshold = 4; })},
        // Blanks of every kind separate parameters.
        LineCase{"\tnokaslr\r\nnoinitrd\v\fquiet ", with([](State& s) { s.nokaslr = 1, s.noinitrd = 1, s.threshold = 4; })},
        // Graphics items go to the display request, option by option.
        LineCase{"video=efifb:auto", with([](State& s) { s.display = K::Auto; })},
        LineCase{"video=efifb:list video=efifb:mode=2", with([](State& s) { s.display = K::ModeNumber; })},
        LineCase{"video=efifb:list video=vesafb:auto", with([](State& s) { s.display = K::List; })},
        LineCase{"video=efifb video video= video=EFIFB:auto video=efifb", {}},
        LineCase{"video=\"efifb:auto\"", with([](State& s) { s.display = K::Auto; })}));

// The second option starts from the request the first one built: 1024x768 and bgr, read as
// pixel_format 1, stay; 'foo' is skipped and 'auto' sets only the kind; 'quiet' in between does
// not reset the request.
TEST_F(Scanner, LaterVideoOptionsGoOnFromTheEarlierRequest) {
    ASSERT_EQ(efi_scan_stub_options("video=efifb:1024x768-bgr quiet video=efifb:foo,auto"), EFI_SUCCESS);
    EXPECT_EQ(display_request.kind, DisplayRequestKind::Auto);
    EXPECT_EQ(display_request.width, 1024u);
    EXPECT_EQ(display_request.height, 768u);
    EXPECT_EQ(display_request.pixel_format, 1);
}

TEST_F(Scanner, OnlyTheFirst2047BytesAreScanned) {
    // 2039 filler bytes plus " nokaslr" (8) make 2047, so the last keyword is scanned whole.
    const std::string filler(2039, 'a');
    ASSERT_EQ(efi_scan_stub_options((filler + " nokaslr").c_str()), EFI_SUCCESS);  // 2047 bytes
    EXPECT_EQ(stub_option_flags.nokaslr, 1);

    // All three scans run in one test, so the globals are reset by hand between them.
    reset_option_state();
    // One more filler byte makes 2048; cutting to 2047 drops the final 'r', and 'nokasl' matches
    // nothing.
    ASSERT_EQ(efi_scan_stub_options((filler + "a nokaslr").c_str()), EFI_SUCCESS);  // cut to "nokasl"
    EXPECT_EQ(stub_option_flags.nokaslr, 0);

    reset_option_state();
    // Here the keyword lies wholly past the limit and is not seen at all.
    ASSERT_EQ(efi_scan_stub_options((filler + std::string(100, 'b') + " nokaslr").c_str()), EFI_SUCCESS);
    EXPECT_EQ(stub_option_flags.nokaslr, 0);
}

TEST_F(Scanner, TheCallersLineIsNeverChanged) {
    // The line mixes quoted names and values, '--' and an unmatched trailing quote; comparing the
    // string afterwards shows none of it was written, and novamap shows the scan still ran.
    const std::string original = "a=\"b c\" \"x y\"=z efi=novamap,debug video=efifb:auto -- quiet \"";
    std::string line = original;
    ASSERT_EQ(efi_scan_stub_options(line.c_str()), EFI_SUCCESS);
    EXPECT_EQ(line, original);
    EXPECT_EQ(stub_option_flags.novamap, 1);
}

TEST_F(Scanner, NullLineChangesNothingAndAllocatesNothing) {
    // A null line returns EFI_SUCCESS before any pool allocation is made.
    EXPECT_EQ(efi_scan_stub_options(nullptr), EFI_SUCCESS);
    EXPECT_EQ(machine.calls(simfw::Service::AllocatePool), 0u);
    EXPECT_EQ(current_state(), State{});
}

TEST_F(Scanner, FailedAllocationReturnsItsStatusWithNothingApplied) {
    const simfw::Holdings before = machine.holdings();
    // The first AllocatePool call fails; its status is returned and no option is applied, although
    // every item in the line would set one.
    machine.fail_nth(simfw::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(efi_scan_stub_options("nokaslr quiet efi=novamap video=efifb:auto"), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(current_state(), State{});
    EXPECT_TRUE(machine.nothing_held_beyond(before));
}

TEST_F(Scanner, SoftReservedMemoryIsAvoidedUnlessTold) {
    // Soft-reserved memory is avoided while nosoftreserve is 0.
    EXPECT_TRUE(soft_reserved_avoided());
    ASSERT_EQ(efi_scan_stub_options("efi=nosoftreserve"), EFI_SUCCESS);
    EXPECT_FALSE(soft_reserved_avoided());
    // A later efi= list without nosoftreserve sets the flag back to 0, since that flag is assigned
    // at every efi=.
    ASSERT_EQ(efi_scan_stub_options("efi=debug"), EFI_SUCCESS);
    EXPECT_TRUE(soft_reserved_avoided());
}

struct ListCase {
    const char* list;
    const char* name;
    bool contained;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << '\'' << c.list << "' / '" << c.name << '\''; }

class CommaList : public ::testing::TestWithParam<ListCase> {};

TEST_P(CommaList, MatchesWholeItemsOnly) {
    // Items split on commas only: empty items are skipped, blanks stay part of an item, case
    // matters, and the name must equal a whole item, so 'no_disable_early_pci_dma' does not
    // contain 'disable_early_pci_dma'.
    EXPECT_EQ(comma_list_contains(GetParam().list, GetParam().name), GetParam().contained);
}

INSTANTIATE_TEST_SUITE_P(Lists, CommaList,
                         ::testing::Values(ListCase{"debug", "debug", true}, ListCase{"a,debug", "debug", true},
                                           ListCase{"debug,a", "debug", true}, ListCase{"a,debug,b", "debug", true},
                                           ListCase{",debug", "debug", true}, ListCase{"debug,", "debug", true},
                                           ListCase{"", "debug", false}, ListCase{",", "debug", false},
                                           ListCase{"debugx", "debug", false}, ListCase{"xdebug", "debug", false},
                                           ListCase{"deb", "debug", false}, ListCase{" debug", "debug", false},
                                           ListCase{"debug ", "debug", false}, ListCase{"DEBUG", "debug", false},
                                           ListCase{"a,,debug", "debug", true},
                                           ListCase{"no_disable_early_pci_dma", "disable_early_pci_dma", false}));

}  // namespace
