// A "dtb=" on the command line is reported as ignored and changes nothing.
#include <string>

#include <gtest/gtest.h>

#include "handover/handover.h"
#include "handover/handover_harness.h"
#include "simfw/firmware_devicetree.h"
#include "simfw/machine.h"

namespace {

using namespace handover_test;

// A command line for the hand-over and whether the console must report it. The rows show how the
// option is matched: "dtb=" counts even inside "nodtb=1", while a bare "dtb" with no '=' is not
// reported.
struct DtbCase {
    const char* cmdline;
    bool reported;
};

class DtbOption : public StubStateTest, public testing::WithParamInterface<DtbCase> {};

TEST_P(DtbOption, IsOnlyReported) {
    simfw::Machine m;
    simfw::install_firmware_devicetree(m, simfw::build_devicetree({{}, simfw::qemu_virt_devicetree_root(), 0}));
    const Outcome out = run_to_kernel(
        [&] { return efi_leave_firmware_and_jump(m.image_handle(), 0x48000000, GetParam().cmdline); });
    ASSERT_TRUE(out.kernel_entered);
    // When the line is not reported, the console stays empty.
    EXPECT_EQ(m.console_text(), GetParam().reported ? stub_line("ERROR: Ignoring DTB from command line.\n") : "");
    // The tree is still the firmware's, with the whole line as its arguments.
    EXPECT_EQ(fdt_prop(out.devicetree(), "/", "compatible").value_or(std::vector<uint8_t>{}).size(),
              sizeof("halvo,sim-virt"));
    // The expected bootargs are the whole line, "dtb=" part included, followed by one zero byte.
    const std::string line = GetParam().cmdline;
    std::vector<uint8_t> bootargs(line.begin(), line.end());
    bootargs.push_back(0);
    EXPECT_EQ(fdt_prop(out.devicetree(), "/chosen", "bootargs"), bootargs);
}

INSTANTIATE_TEST_SUITE_P(Lines, DtbOption,
                         testing::Values(DtbCase{"dtb=\\EFI\\board.dtb root=/dev/vda", true},
                                         DtbCase{"console=ttyAMA0 nodtb=1", true},
                                         DtbCase{"console=ttyAMA0 dtb", false},
                                         DtbCase{"console=ttyAMA0", false}));

}  // namespace
