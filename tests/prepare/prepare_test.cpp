// The preparation sequence before the hand-over: the runtime-properties
// check, the memory-reservation list head, and what a failed hand-over
// leaves behind.
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "handover/handover_harness.h"
#include "handover/prepare.h"
#include "simfw/machine.h"
#include "simfw/rt_properties.h"

namespace {

using namespace handover_test;
using simfw::Service;

// Fixture around a default simulated machine that runs the whole preparation sequence through
// run_to_kernel, so a test can look at what the kernel entry received or, when the kernel is not
// entered, at the returned status and what the machine still holds.
class Prepare : public StubStateTest {
protected:
    // Hands the machine's image handle and loaded image to the sequence together with the kernel
    // address and command line; tests that do not care about either use 0x48000000 and an empty
    // line.
    Outcome prepare_and_hand_over(uint64_t kernel = 0x48000000, const char* cmdline = "") {
        return run_to_kernel(
            [&] { return efi_prepare_and_handover(m.image_handle(), &m.loaded_image(), kernel, cmdline); });
    }
    // Counts EfiLoaderData pool bytes held now beyond a snapshot; a type missing from the snapshot
    // counts as zero bytes before, so the result is then everything held of that type.
    UINT64 loader_pool_bytes_beyond(const simfw::Holdings& before) const {
        const auto it = before.pool_bytes.find(EfiLoaderData);
        return m.pool_bytes(EfiLoaderData) - (it == before.pool_bytes.end() ? 0 : it->second);
    }
    // Tests arm failures and install tables on this machine before calling prepare_and_hand_over.
    simfw::Machine m;
};

TEST_F(Prepare, PrecheckLetsEveryBootThrough) { EXPECT_EQ(platform_precheck(), EFI_SUCCESS); }

TEST_F(Prepare, EntersTheKernelItWasGiven) {
    const Outcome out = prepare_and_hand_over(0x123450000);
    ASSERT_TRUE(out.kernel_entered);
    EXPECT_EQ(out.entry, 0x123450000u);
    // The entry must receive a device tree whose header fdt_check_header accepts, that is, returns
    // 0 for.
    EXPECT_EQ(fdt_check_header(out.devicetree()), 0);
}

TEST_F(Prepare, PublishesAnEmptyReservationListHead) {
    stub_option_flags.novamap = 1;  // no runtime map: the head is the only loader pool block left
    const simfw::Holdings before = m.holdings();
    ASSERT_TRUE(prepare_and_hand_over().kernel_entered);

    // The head is found through the configuration table under its GUID; all 16 of its first bytes
    // reading zero is what makes the list empty.
    const auto* head = static_cast<const uint8_t*>(m.config_table(HALVO_EFI_RESERVATION_TABLE_GUID));
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(head, head + 16), std::vector<uint8_t>(16, 0));
    // With novamap set, the only EfiLoaderData pool growth must be exactly one head of
    // sizeof(MemReserveHead) bytes.
    EXPECT_EQ(loader_pool_bytes_beyond(before), sizeof(MemReserveHead));
    EXPECT_EQ(m.console_text(), "");
}

TEST_F(Prepare, HeadThatCannotBeAllocatedIsReportedAndTheHandOverGoesOn) {
    m.fail_nth(Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);  // the sequence's first pool allocation is the head
    // The failed head is reported but not fatal: the kernel is still entered and no reservation
    // table is published.
    ASSERT_TRUE(prepare_and_hand_over().kernel_entered);
    EXPECT_EQ(m.config_table(HALVO_EFI_RESERVATION_TABLE_GUID), nullptr);
    EXPECT_EQ(m.console_text(), stub_line("ERROR: Failed to allocate memreserve entry!\n"));
}

TEST_F(Prepare, HeadThatCannotBeInstalledIsFreedAndTheHandOverGoesOn) {
    stub_option_flags.novamap = 1;
    const simfw::Holdings before = m.holdings();
    // Only the first InstallConfigurationTable call fails, which the test treats as the head's
    // installation.
    m.fail_nth(Service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES);
    ASSERT_TRUE(prepare_and_hand_over().kernel_entered);
    EXPECT_EQ(m.config_table(HALVO_EFI_RESERVATION_TABLE_GUID), nullptr);
    EXPECT_EQ(loader_pool_bytes_beyond(before), 0u) << "the head was freed";
    EXPECT_EQ(m.console_text(), stub_line("ERROR: Failed to install memreserve config table!\n"));
}

struct RuntimePropertiesCase {
    const char* name;
    std::optional<UINT32> supported;  // nullopt: no EFI_RT_PROPERTIES_TABLE
    bool novamap_option;
    bool novamap;
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const RuntimePropertiesCase& c, std::ostream* os) { *os << c.name; }

class RuntimeProperties : public Prepare, public testing::WithParamInterface<RuntimePropertiesCase> {};

TEST_P(RuntimeProperties, DecideWhetherRuntimeServicesGoVirtual) {
    const RuntimePropertiesCase& c = GetParam();
    // With std::nullopt nothing is installed, so the firmware offers no runtime-properties table
    // at all.
    if (c.supported) simfw::install_rt_properties_table(m, *c.supported);
    stub_option_flags.novamap = c.novamap_option;

    ASSERT_TRUE(prepare_and_hand_over().kernel_entered);
    // Read after the hand-over: the cases expect the flag forced to 1 when an installed mask lacks
    // the bit that separates 0x3fff from 0x3f7f, as with 0 or only bits above 0x3fff, and left as
    // the option set it otherwise.
    EXPECT_EQ(stub_option_flags.novamap, c.novamap ? 1 : 0);
    // SetVirtualAddressMap must be called exactly when novamap ends up clear.
    EXPECT_EQ(m.virtual_map_call().has_value(), !c.novamap);
    EXPECT_EQ(m.console_text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Tables, RuntimeProperties,
    testing::Values(RuntimePropertiesCase{"no_table", std::nullopt, false, false},
                    RuntimePropertiesCase{"no_table_option_set", std::nullopt, true, true},
                    RuntimePropertiesCase{"every_service", 0x3fff, false, false},
                    RuntimePropertiesCase{"every_service_option_set", 0x3fff, true, true},
                    RuntimePropertiesCase{"only_set_virtual_address_map", 0x80, false, false},
                    RuntimePropertiesCase{"all_but_set_virtual_address_map", 0x3f7f, false, true},
                    RuntimePropertiesCase{"nothing_at_runtime", 0, false, true},
                    RuntimePropertiesCase{"undefined_bits_only", 0xffffc000, false, true}),
    [](const testing::TestParamInfo<RuntimePropertiesCase>& info) { return std::string(info.param.name); });

TEST_F(Prepare, FailedHandOverReturnsItsStatusAndLeavesTheHeadAndNovamap) {
    // 0x3f7f is a mask the runtime-properties cases expect to force novamap, so this test also
    // checks the forced flag survives the later failure.
    simfw::install_rt_properties_table(m, 0x3f7f);
    m.fail_nth(Service::AllocatePages, 1, EFI_OUT_OF_RESOURCES);  // the tree buffer
    // The snapshot comes after the table is installed and the failure armed, so only what the
    // sequence itself leaves behind is compared.
    const simfw::Holdings before = m.holdings();

    const Outcome out = prepare_and_hand_over();
    ASSERT_FALSE(out.kernel_entered);
    // Whatever status the refused tree allocation had, the caller receives EFI_LOAD_ERROR.
    EXPECT_EQ(out.status, EFI_LOAD_ERROR);
    EXPECT_NE(m.config_table(HALVO_EFI_RESERVATION_TABLE_GUID), nullptr) << "the head belongs to the kernel";
    EXPECT_EQ(stub_option_flags.novamap, 1);
    EXPECT_EQ(m.console_text(), stub_line("ERROR: Unable to allocate memory for new device tree.\n") +
                                    stub_line("ERROR: Failed to update FDT and exit boot services\n"));
    // Only the head is held beyond what was held before.
    simfw::Holdings expected = before;
    // The expected holdings differ from the snapshot by exactly one EfiLoaderData block of the
    // head's size; any other block left behind breaks the equality.
    expected.pool_blocks[EfiLoaderData]++;
    expected.pool_bytes[EfiLoaderData] += sizeof(MemReserveHead);
    EXPECT_EQ(m.holdings(), expected);
}

// Uses StubStateTest with its own machine built from the qemu_virt spec instead of the Prepare
// fixture's default machine, and passes a real command line.
TEST_F(StubStateTest, FailedExitKeepsTheHeadAndThePublishedMap) {
    simfw::MachineSpec spec = simfw::MachineSpec::qemu_virt();
    spec.strict_exit_retry = false;  // the failure road frees and prints after the failed exit
    simfw::Machine m(spec);
    // Only the first ExitBootServices call fails, with EFI_DEVICE_ERROR.
    m.fail_nth(Service::ExitBootServices, 1, EFI_DEVICE_ERROR);

    const Outcome out = run_to_kernel(
        [&] { return efi_prepare_and_handover(m.image_handle(), &m.loaded_image(), 0x48000000, "root=/dev/vda"); });
    ASSERT_FALSE(out.kernel_entered);
    EXPECT_EQ(out.status, EFI_LOAD_ERROR);
    // After the failed exit both the reservation head and the published memory map stay installed
    // as configuration tables.
    EXPECT_NE(m.config_table(HALVO_EFI_RESERVATION_TABLE_GUID), nullptr);
    EXPECT_NE(m.config_table(HALVO_EFI_MEMORY_MAP_TABLE_GUID), nullptr);
    // Two lines in this order: the exit failure, then the general hand-over failure.
    EXPECT_EQ(m.console_text(), stub_line("ERROR: Exit boot services failed.\n") +
                                    stub_line("ERROR: Failed to update FDT and exit boot services\n"));
}

}  // namespace
