// The device tree the kernel is entered with: made from the firmware's tree
// (reservations dropped, /chosen filled in) or from nothing.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "handover/handover.h"
#include "handover/handover_harness.h"
#include "simfw/firmware_devicetree.h"
#include "simfw/machine.h"
#include "simfw/rng_model.h"

namespace {

using namespace handover_test;

// Two different 8-byte seeds let a test tell where /chosen's kaslr-seed came from: kFirmwareSeed
// is what the firmware tree carries, and kRngSeed is what the scripted RNG model returns.
const std::vector<uint8_t> kFirmwareSeed = {0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8};
const std::vector<uint8_t> kRngSeed = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// A string property's expected bytes: the text plus its terminating NUL, so "x" becomes {'x', 0}.
std::vector<uint8_t> text_bytes(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// Takes its argument by value and returns the sorted copy, so property lists can be compared
// without depending on the order the tree stores them in.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// QEMU's tree as the firmware passes it on, with three reservations and a
// /chosen that already holds arguments and a seed of its own.
simfw::FirmwareDevicetree firmware_tree() {
    // Three reservation entries, so a test can first confirm that the built blob holds them and
    // then see that the handed-over copy holds none.
    simfw::FirmwareDevicetree tree{{{0x40000000, 0x10000}, {0x48000000, 0x200000}, {0x7f000000, 0x1000}},
                                   simfw::qemu_virt_devicetree_root(), 0};
    // Edits the root in place, giving /chosen its own bootargs and kaslr-seed; the
    // ChosenFromFirmware cases check whether each one is kept or replaced.
    simfw::DtbNode& chosen = simfw::chosen_of(tree.root);
    chosen.properties.push_back(simfw::dtb_string("bootargs", "firmware args"));
    chosen.properties.push_back(simfw::dtb_bytes("kaslr-seed", kFirmwareSeed));
    return tree;
}

// Each test gets a fresh Machine m, and any firmware tree, RNG model or option flag must be set on
// it before boot is called.
class HandedOverTree : public StubStateTest {
protected:
    // Runs the hand-over with m's image handle and the given command line. It fails the test if
    // the kernel is not entered, and it checks the header of the handed-over tree only when the
    // kernel was entered.
    Outcome boot(const std::string& cmdline) {
        const Outcome out =
            run_to_kernel([&] { return efi_leave_firmware_and_jump(m.image_handle(), 0x48000000, cmdline.c_str()); });
        EXPECT_TRUE(out.kernel_entered);
        if (out.kernel_entered) {
            EXPECT_EQ(fdt_check_header(out.devicetree()), 0);
        }
        return out;
    }
    simfw::Machine m;
};

// The six /chosen properties every test here expects. bootargs and kaslr-seed are added to these
// only when there is a command line or a random seed to put in them.
const std::vector<std::string> kChosenProperties = {
    "halvo,uefi-mmap-desc-size", "halvo,uefi-mmap-desc-ver", "halvo,uefi-mmap-size",
    "halvo,uefi-mmap-start",     "halvo,uefi-system-table",  "secure-boot-mode"};

// No firmware tree is installed, so the root ends up with only the two cell properties and a
// single child, /chosen.
TEST_F(HandedOverTree, WithoutAFirmwareTreeAnEmptyTreeGetsCellsAndChosen) {
    simfw::RngModel rng(m);
    rng.script_bytes(kRngSeed);
    const Outcome out = boot("console=ttyAMA0 root=/dev/vda");
    const void* tree = out.devicetree();

    EXPECT_EQ(fdt_num_mem_rsv(tree), 0);
    EXPECT_EQ(sorted(fdt_prop_names(tree, "/")), (std::vector<std::string>{"#address-cells", "#size-cells"}));
    EXPECT_EQ(fdt_prop(tree, "/", "#address-cells"), be_bytes(2, 4));
    EXPECT_EQ(fdt_prop(tree, "/", "#size-cells"), be_bytes(2, 4));
    EXPECT_EQ(fdt_child_names(tree, "/"), std::vector<std::string>{"chosen"});

    std::vector<std::string> expected = kChosenProperties;
    expected.push_back("bootargs");
    expected.push_back("kaslr-seed");
    EXPECT_EQ(sorted(fdt_prop_names(tree, "/chosen")), sorted(expected));
    EXPECT_EQ(fdt_prop(tree, "/chosen", "bootargs"), text_bytes("console=ttyAMA0 root=/dev/vda"));
    // The seed is the 8 scripted bytes exactly as the RNG model returned them.
    EXPECT_EQ(fdt_prop(tree, "/chosen", "kaslr-seed"), kRngSeed) << "the bytes as the firmware delivered them";
    EXPECT_EQ(fdt_prop(tree, "/chosen", "secure-boot-mode"), (std::vector<uint8_t>{0, 0, 0, 2}));
}

// With no RNG model and an empty command line, neither bootargs nor kaslr-seed appears, and
// nothing is logged at the default threshold.
TEST_F(HandedOverTree, EmptyCommandLineAndNoRandomnessLeaveBothPropertiesOut) {
    const Outcome out = boot("");
    EXPECT_EQ(sorted(fdt_prop_names(out.devicetree(), "/chosen")), sorted(kChosenProperties));
    EXPECT_EQ(m.console_text(), "");
}

TEST_F(HandedOverTree, FirmwareTreeIsCopiedWithoutItsReservationsAndLeftUntouched) {
    void* firmware = simfw::install_firmware_devicetree(m, simfw::build_devicetree(firmware_tree()));
    // Confirms that the source really has 3 reservations, so the 0 found on the copy shows they
    // were dropped.
    ASSERT_EQ(fdt_num_mem_rsv(firmware), 3);
    // Takes a snapshot of the whole blob, fdt_totalsize bytes long, so that the later check can
    // prove the firmware's tree was never written.
    const std::vector<uint8_t> original(static_cast<uint8_t*>(firmware),
                                        static_cast<uint8_t*>(firmware) + fdt_totalsize(firmware));
    // Raises the log threshold so that the "Using DTB from configuration table" line checked at
    // the end reaches the console.
    stub_log_threshold = 10;
    const Outcome out = boot("root=/dev/vda");
    const void* tree = out.devicetree();

    EXPECT_NE(tree, firmware);
    EXPECT_EQ(fdt_num_mem_rsv(tree), 0);
    // Everything else of the firmware's tree is there as it was.
    EXPECT_EQ(fdt_child_names(tree, "/"), fdt_child_names(firmware, "/"));
    // /chosen is left out of this list because it is expected to differ: the hand-over fills it
    // in.
    for (const char* path : {"/", "/memory@40000000", "/cpus", "/cpus/cpu@0", "/pl011@9000000"}) {
        EXPECT_EQ(fdt_prop_names(tree, path), fdt_prop_names(firmware, path)) << path;
        for (const std::string& name : fdt_prop_names(firmware, path))
            EXPECT_EQ(fdt_prop(tree, path, name.c_str()), fdt_prop(firmware, path, name.c_str())) << path << " " << name;
    }
    // stdout-path from the firmware's /chosen survives even though /chosen gained and replaced
    // properties.
    EXPECT_EQ(fdt_prop(tree, "/chosen", "stdout-path"), text_bytes("/pl011@9000000"));
    EXPECT_EQ(std::memcmp(firmware, original.data(), original.size()), 0) << "the firmware's tree is only read";
    EXPECT_NE(m.console_text().find(stub_line("Using DTB from configuration table\n")), std::string::npos);
}

// None creates no RNG model; Works scripts kRngSeed; Fails also scripts it but makes every GetRNG
// call fail with EFI_DEVICE_ERROR.
enum class Rng { None, Works, Fails };

struct ChosenCase {
    const char* name;
    std::string cmdline;
    bool nokaslr;
    Rng rng;
    std::vector<uint8_t> bootargs;
    std::vector<uint8_t> seed;
};

// Makes gtest show just the case name instead of dumping the struct's bytes.
void PrintTo(const ChosenCase& c, std::ostream* os) { *os << c.name; }

class ChosenFromFirmware : public HandedOverTree, public testing::WithParamInterface<ChosenCase> {};

TEST_P(ChosenFromFirmware, KeepsOrReplacesBootargsAndSeed) {
    const ChosenCase& c = GetParam();
    simfw::install_firmware_devicetree(m, simfw::build_devicetree(firmware_tree()));
    // Kept optional so that the RNG model exists only when the case wants one.
    std::optional<simfw::RngModel> rng;
    if (c.rng != Rng::None) {
        rng.emplace(m);
        rng->script_bytes(kRngSeed);
        if (c.rng == Rng::Fails) m.fail_every(simfw::Service::Rng_GetRNG, EFI_DEVICE_ERROR);
    }
    stub_option_flags.nokaslr = c.nokaslr;

    const Outcome out = boot(c.cmdline);
    EXPECT_EQ(fdt_prop(out.devicetree(), "/chosen", "bootargs"), c.bootargs);
    EXPECT_EQ(fdt_prop(out.devicetree(), "/chosen", "kaslr-seed"), c.seed);
    // Holds even in the Fails case: a failed seed draw leaves the firmware's seed in place without
    // printing anything.
    EXPECT_EQ(m.console_text(), "") << "a missing seed is not reported";
    if (rng && c.nokaslr) {
        EXPECT_TRUE(rng->calls().empty()) << "no random bytes are drawn with nokaslr";
    }
}

// A non-empty command line replaces the firmware's bootargs. The firmware's seed is replaced only
// when nokaslr is off and the RNG works; the first case shows that a working RNG under nokaslr
// still keeps it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChosenFromFirmware,
    testing::Values(
        ChosenCase{"empty_line_keeps_firmware_args", "", true, Rng::Works, text_bytes("firmware args"), kFirmwareSeed},
        ChosenCase{"command_line_replaces_firmware_args", "quiet root=/dev/vda", true, Rng::None,
                   text_bytes("quiet root=/dev/vda"), kFirmwareSeed},
        ChosenCase{"random_bytes_replace_firmware_seed", "", false, Rng::Works, text_bytes("firmware args"), kRngSeed},
        ChosenCase{"no_rng_keeps_firmware_seed", "", false, Rng::None, text_bytes("firmware args"), kFirmwareSeed},
        ChosenCase{"failing_rng_keeps_firmware_seed", "x", false, Rng::Fails, text_bytes("x"), kFirmwareSeed}),
    [](const testing::TestParamInfo<ChosenCase>& info) { return std::string(info.param.name); });

TEST_F(HandedOverTree, FirmwareTreeWithoutChosenGetsOne) {
    simfw::FirmwareDevicetree tree{{}, simfw::qemu_virt_devicetree_root(), 0};
    auto& children = tree.root.children;
    // Takes /chosen out of the QEMU root so the stub has to create it.
    children.erase(std::remove_if(children.begin(), children.end(), [](auto& n) { return n.name == "chosen"; }),
                   children.end());
    void* firmware = simfw::install_firmware_devicetree(m, simfw::build_devicetree(tree));
    // Checks the precondition that the installed blob really has no /chosen.
    ASSERT_LT(fdt_path_offset(firmware, "/chosen"), 0);

    const Outcome out = boot("root=/dev/vda");
    const int chosen = fdt_path_offset(out.devicetree(), "/chosen");
    ASSERT_GE(chosen, 0);
    // Offset 0 is the root node, so the new /chosen sits directly under it.
    EXPECT_EQ(fdt_parent_offset(out.devicetree(), chosen), 0) << "a child of the root";
    EXPECT_EQ(fdt_prop(out.devicetree(), "/chosen", "bootargs"), text_bytes("root=/dev/vda"));
    // The firmware root's compatible string shows the rest of the tree was kept around the new
    // node.
    EXPECT_EQ(fdt_prop(out.devicetree(), "/", "compatible"), text_bytes("halvo,sim-virt"));
}

TEST_F(HandedOverTree, FirmwareTreeWithBadHeaderIsIgnoredForAnEmptyOne) {
    std::vector<uint8_t> blob = simfw::build_devicetree(firmware_tree());
    // Corrupting the first header byte makes the blob fail validation, so the stub must fall back
    // to generating an empty tree.
    blob[0] ^= 0xff;  // magic
    simfw::install_firmware_devicetree(m, blob);
    stub_log_threshold = 10;

    const Outcome out = boot("");
    EXPECT_EQ(fdt_child_names(out.devicetree(), "/"), std::vector<std::string>{"chosen"});
    EXPECT_EQ(fdt_prop(out.devicetree(), "/", "#size-cells"), be_bytes(2, 4));
    // The command line is empty, so there is no bootargs property at all.
    EXPECT_EQ(fdt_prop(out.devicetree(), "/chosen", "bootargs"), std::nullopt);
    EXPECT_EQ(m.console_text(), stub_line("ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n") +
                                    stub_line("Generating empty DTB\n") + stub_line("Exiting boot services...\n"));
}

TEST_F(HandedOverTree, LongestCommandLineBecomesBootargsWhole) {
    // 2047 characters plus the NUL come to 2048 bytes.
    std::string line(2047, 'a');
    // Puts a space at i = 7, 15, …, 2039, giving runs of seven 'a's, so the line holds many
    // arguments and comparing the whole value shows none was cut.
    for (size_t i = 7; i < line.size(); i += 8) line[i] = ' ';
    const Outcome out = boot(line);
    const std::optional<std::vector<uint8_t>> bootargs = fdt_prop(out.devicetree(), "/chosen", "bootargs");
    ASSERT_TRUE(bootargs.has_value());
    EXPECT_EQ(bootargs->size(), 2048u);
    EXPECT_EQ(*bootargs, text_bytes(line));
}

}  // namespace
