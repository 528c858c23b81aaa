/*
 * Tests efi_cmdline_acquire on a simulated machine. It is expected to turn the loaded image's load
 * options into a UTF-8 line, to measure them when a TPM model exists and to scan them for stub
 * options, leaving the caller exactly one EfiLoaderData pool block. The Acquire fixture counts
 * pool blocks when it is built, so acquire_line can check that one block was added and then free
 * it. The fault suite fails the nth AllocatePool call and checks the returned status, the console
 * text, the output pointer and that nothing stays held.
 */
#include "cmdline/cmdline_acquire.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "cmdline/cmdline_builtin.h"
#include "options/option_state.h"
#include "simfw/machine.h"
#include "simfw/tcg2_model.h"

namespace {

// A sentinel whose address shows whether efi_cmdline_acquire wrote its output. It is a non-const
// array so that its address converts to char*.
char kUntouched[] = "untouched";

class Acquire : public OptionStateTest {
protected:
    // Acquires, checks ownership, and returns the line (freed again).
    std::string acquire_line() {
        // Seeding the output with the sentinel lets the next checks catch a success that never set
        // the line.
        char* line = kUntouched;
        EXPECT_EQ(efi_cmdline_acquire(&machine.loaded_image(), &line), EFI_SUCCESS);
        EXPECT_NE(line, kUntouched);
        // Leaves early so that the sentinel is neither read as the result nor passed to FreePool,
        // which never allocated it.
        if (line == kUntouched) return "<none>";
        // The caller owns exactly one pool block: the line.
        EXPECT_EQ(machine.pool_blocks(EfiLoaderData), blocks_before_ + 1);
        std::string text = line;
        EXPECT_EQ(machine.boot_services()->FreePool(line), EFI_SUCCESS);
        return text;
    }

    simfw::Machine machine;
    // Initialised from machine, which works only because machine is declared first and members are
    // built in declaration order. Swapping the two declarations would query an unbuilt machine.
    uint64_t blocks_before_ = machine.pool_blocks(EfiLoaderData);
};

// Only the text before the line feed becomes the line and is scanned, so noinitrd stays 0. The
// fixture's threshold of 5 ends at 10, exactly one measurement is logged and nothing is printed.
TEST_F(Acquire, GivesTheLineAndAppliesTheOptions) {
    simfw::Tcg2Model tpm(machine);
    machine.set_load_options(u"console=ttyAMA0 nokaslr efi=debug video=efifb:list\ninitrd=/x noinitrd");
    EXPECT_EQ(acquire_line(), "console=ttyAMA0 nokaslr efi=debug video=efifb:list");
    EXPECT_EQ(stub_option_flags.nokaslr, 1);
    EXPECT_EQ(stub_option_flags.noinitrd, 0);  // behind the line feed
    EXPECT_EQ(stub_log_threshold, 10);
    EXPECT_EQ(display_request.kind, DisplayRequestKind::List);
    ASSERT_EQ(tpm.measurements().size(), 1u);
    EXPECT_EQ(tpm.measurements()[0].record.bytes.size(), 52u);
    EXPECT_EQ(machine.console_text(), "");
}

// Both an empty buffer and one that starts with a line feed give an empty line that leaves the
// threshold at 5. Absent options, with a null pointer and size 0, also still hand back one block.
TEST_F(Acquire, EmptyLineStaysEmpty) {
    for (const std::u16string& options : {std::u16string(u""), std::u16string(u"\nquiet")}) {
        machine.set_load_options(options);
        EXPECT_EQ(acquire_line(), "");
        EXPECT_EQ(stub_log_threshold, 5);
    }
    machine.loaded_image().LoadOptions = nullptr;
    machine.loaded_image().LoadOptionsSize = 0;
    EXPECT_EQ(acquire_line(), "");
}

// The UTF-16 form is read as a NUL-terminated char16_t string.
TEST(BuiltinCommandLine, BothFormsHoldTheDefault) {
    EXPECT_STREQ(builtin_cmdline_utf8, "console=ttyAMA0");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(builtin_cmdline_utf16)), u"console=ttyAMA0");
}

// One pool allocation of the road fails; what must happen. Allocations in
// order: the measurement record (when a TPM exists), the line, the scanner's
// copy of the line, and, for an empty line, the scanner's copy of the
// built-in default.
struct FaultCase {
    const char* name;
    bool tpm;
    std::u16string options;
    // Which AllocatePool call fails, counted from 1 in the order the comment above gives.
    unsigned nth;
    EFI_STATUS injected;
    // What efi_cmdline_acquire returns, which need not equal the injected status.
    EFI_STATUS returned;
    // The exact console text expected, including an empty string for a silent success.
    const char* console;
};

// Lets gtest label each instance by its case name in failure output.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class AcquireFault : public Acquire, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(AcquireFault, FailsCleanlyOrGoesOn) {
    const FaultCase& c = GetParam();
    std::optional<simfw::Tcg2Model> tpm;
    if (c.tpm) tpm.emplace(machine);
    machine.set_load_options(c.options);
    // The snapshot is taken after the options are installed, so only what the call allocates is
    // compared.
    const simfw::Holdings before = machine.holdings();
    machine.fail_nth(simfw::Service::AllocatePool, c.nth, c.injected);

    char* line = kUntouched;
    EXPECT_EQ(efi_cmdline_acquire(&machine.loaded_image(), &line), c.returned);
    EXPECT_EQ(machine.console_text(), c.console);
    if (c.returned == EFI_SUCCESS) {
        ASSERT_NE(line, kUntouched);
        // A non-empty line sets nokaslr. An empty one falls back to the built-in default, which
        // does not contain it.
        EXPECT_EQ(stub_option_flags.nokaslr, c.options.empty() ? 0 : 1);
        machine.boot_services()->FreePool(line);
    } else {
        // On failure the output keeps the sentinel and no option has been applied.
        EXPECT_EQ(line, kUntouched);
        EXPECT_EQ(stub_option_flags.nokaslr, 0);
    }
    EXPECT_TRUE(machine.nothing_held_beyond(before));
}

// A failed measurement allocation only warns, and the warning shows the injected status. In the
// case "no default scan for a non-empty line" the armed third allocation is never made, so the
// call succeeds silently.
INSTANTIATE_TEST_SUITE_P(
    Faults, AcquireFault,
    ::testing::Values(
        FaultCase{"measurement record", true, u"nokaslr", 1, EFI_OUT_OF_RESOURCES, EFI_SUCCESS,
                  "EFI stub: WARNING: Failed to measure data for event 1: 0x8000000000000009\r\n"},
        // Whatever the firmware says, the line's failure is out of resources.
        FaultCase{"line after a measurement", true, u"nokaslr", 2, EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES,
                  "EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\r\n"},
        FaultCase{"line", false, u"nokaslr", 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
                  "EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\r\n"},
        FaultCase{"scanner copy after a measurement", true, u"nokaslr", 3, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR,
                  "EFI stub: ERROR: Failed to parse options\r\n"},
        FaultCase{"scanner copy", false, u"nokaslr", 2, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
                  "EFI stub: ERROR: Failed to parse options\r\n"},
        // An empty line is scanned, then the built-in default.
        FaultCase{"scanner copy of the default", false, u"", 3, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
                  "EFI stub: ERROR: Failed to parse options\r\n"},
        FaultCase{"no default scan for a non-empty line", false, u"nokaslr", 3, EFI_OUT_OF_RESOURCES,
                  EFI_SUCCESS, ""},
        // A line feed first leaves the line empty: the default is scanned.
        FaultCase{"scanner copy of the default after a line feed", true, u"\nnokaslr", 4, EFI_DEVICE_ERROR,
                  EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to parse options\r\n"}));

TEST_F(Acquire, AbsentOptionsScanTheDefaultToo) {
    machine.loaded_image().LoadOptions = nullptr;
    machine.loaded_image().LoadOptionsSize = 0;
    const simfw::Holdings before = machine.holdings();
    // The line (1 byte), the scanner's copy of it, the copy of the default.
    machine.fail_nth(simfw::Service::AllocatePool, 3, EFI_OUT_OF_RESOURCES);
    // Failing the third allocation shows that absent options scan the default just as an empty
    // line does, and that the 1-byte line is released again.
    char* line = kUntouched;
    EXPECT_EQ(efi_cmdline_acquire(&machine.loaded_image(), &line), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(line, kUntouched);
    EXPECT_EQ(machine.console_text(), "EFI stub: ERROR: Failed to parse options\r\n");
    EXPECT_TRUE(machine.nothing_held_beyond(before));
}

// A threshold of 4, below the fixture's 5, still prints the parse error.
TEST_F(Acquire, ErrorsPrintUnderQuiet) {
    stub_log_threshold = 4;
    machine.set_load_options(u"nokaslr");
    machine.fail_nth(simfw::Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES);
    char* line = kUntouched;
    EXPECT_EQ(efi_cmdline_acquire(&machine.loaded_image(), &line), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(machine.console_text(), "EFI stub: ERROR: Failed to parse options\r\n");
}

}  // namespace
