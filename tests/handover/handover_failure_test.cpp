// The hand-over's failure road: what is printed, what status goes back, and
// that nothing but an already exited-upon memory-map table stays held.
#include <cctype>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "handover/handover.h"
#include "handover/handover_harness.h"
#include "simfw/firmware_devicetree.h"
#include "simfw/machine.h"
#include "simfw/runtime_regions.h"

namespace {

using namespace handover_test;
using simfw::Service;

constexpr uint64_t kKernel = 0x48000000;
// Printed after the first error on every failure road.
const char* const kFinal = "ERROR: Failed to update FDT and exit boot services\n";

Outcome hand_over(simfw::Machine& m) {
    return run_to_kernel([&] { return efi_leave_firmware_and_jump(m.image_handle(), kKernel, ""); });
}

// One failure row. arrange prepares the machine, first_error is the console line expected before
// kFinal, and status is what the hand-over returns.
struct FailureCase {
    const char* name;
    std::function<void(simfw::Machine&)> arrange;
    const char* first_error;
    EFI_STATUS status;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class HandoverFailure : public StubStateTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(HandoverFailure, ReportsReturnsAndReleasesEverything) {
    simfw::Machine m;
    GetParam().arrange(m);
    // Holdings are taken after arrange, so anything arrange installs, such as a firmware tree,
    // counts as held before the hand-over.
    const simfw::Holdings before = m.holdings();

    const Outcome out = hand_over(m);
    ASSERT_FALSE(out.kernel_entered);
    EXPECT_EQ(out.status, GetParam().status);
    EXPECT_EQ(m.console_text(), stub_line(GetParam().first_error) + stub_line(kFinal));
    EXPECT_FALSE(m.boot_services_exited());
    // Every row fails before any exit, so no exit call is made and no map table may stay
    // published.
    EXPECT_EQ(m.calls(Service::ExitBootServices), 0u);
    EXPECT_EQ(published_map(m), nullptr);
    EXPECT_TRUE(m.nothing_held_beyond(before));
}

std::vector<uint8_t> tree_over_two_mib() {
    simfw::FirmwareDevicetree tree{{}, simfw::qemu_virt_devicetree_root(), 0};
    // Extra free space makes the firmware tree too large; the row expects the stub to refuse it
    // rather than build from it.
    tree.free_space = 0x200000;
    return simfw::build_devicetree(tree);
}

// A property whose length steps the walk back onto itself: refused, not
// walked for ever.
std::vector<uint8_t> tree_with_endless_property() {
    std::vector<uint8_t> blob = simfw::build_devicetree({{}, simfw::qemu_virt_devicetree_root(), 0});
    simfw::set_devicetree_property_length(blob, "/chosen", "stdout-path", 0xfffffff4);
    return blob;
}

// For GetMemoryMap the calls run in order: 1 is the probe at the start, 2 the final size probe, 3
// the final read. For AllocatePool, 1 is the runtime map and 2 the final map. A probe answering
// success also fails. Only the runtime-map allocation passes its own status back; every other row
// returns EFI_LOAD_ERROR.
INSTANTIATE_TEST_SUITE_P(
    Rows, HandoverFailure,
    testing::Values(
        FailureCase{"map size probe fails",
                    [](simfw::Machine& m) { m.fail_nth(Service::GetMemoryMap, 1, EFI_DEVICE_ERROR); },
                    "ERROR: Unable to retrieve UEFI memory map.\n", EFI_LOAD_ERROR},
        FailureCase{"map size probe answers success",
                    [](simfw::Machine& m) { m.fail_nth(Service::GetMemoryMap, 1, EFI_SUCCESS); },
                    "ERROR: Unable to retrieve UEFI memory map.\n", EFI_LOAD_ERROR},
        FailureCase{"runtime map allocation fails",
                    [](simfw::Machine& m) { m.fail_nth(Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES); },
                    "ERROR: Unable to retrieve UEFI memory map.\n", EFI_OUT_OF_RESOURCES},
        FailureCase{"tree buffer allocation fails",
                    [](simfw::Machine& m) { m.fail_nth(Service::AllocatePages, 1, EFI_OUT_OF_RESOURCES); },
                    "ERROR: Unable to allocate memory for new device tree.\n", EFI_LOAD_ERROR},
        FailureCase{"firmware tree does not fit",
                    [](simfw::Machine& m) { simfw::install_firmware_devicetree(m, tree_over_two_mib()); },
                    "ERROR: Unable to construct new device tree.\n", EFI_LOAD_ERROR},
        FailureCase{"firmware tree has a property that runs off its block",
                    [](simfw::Machine& m) { simfw::install_firmware_devicetree(m, tree_with_endless_property()); },
                    "ERROR: Unable to construct new device tree.\n", EFI_LOAD_ERROR},
        FailureCase{"final map probe fails",
                    [](simfw::Machine& m) { m.fail_nth(Service::GetMemoryMap, 2, EFI_DEVICE_ERROR); },
                    "ERROR: Exit boot services failed.\n", EFI_LOAD_ERROR},
        FailureCase{"final map allocation fails",
                    [](simfw::Machine& m) { m.fail_nth(Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES); },
                    "ERROR: Exit boot services failed.\n", EFI_LOAD_ERROR},
        FailureCase{"final map cannot be published",
                    [](simfw::Machine& m) { m.fail_nth(Service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES); },
                    "ERROR: Exit boot services failed.\n", EFI_LOAD_ERROR},
        FailureCase{"final map read fails",
                    [](simfw::Machine& m) { m.fail_nth(Service::GetMemoryMap, 3, EFI_DEVICE_ERROR); },
                    "ERROR: Exit boot services failed.\n", EFI_LOAD_ERROR}),
    [](const testing::TestParamInfo<FailureCase>& info) {
        // gtest names may hold only letters, digits and underscores, so every other character
        // becomes '_'. For example, "map size probe fails" becomes "map_size_probe_fails".
        std::string name = info.param.name;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

size_t runtime_count(const std::vector<EFI_MEMORY_DESCRIPTOR>& map) { return runtime_only(map).size(); }

struct OverflowCase {
    int beyond_room;  // runtime descriptors in the final map minus the runtime map's room
    bool novamap;     // no runtime map at all
    bool entered;
};

class RuntimeMapRoom : public StubStateTest, public testing::WithParamInterface<OverflowCase> {};

// The runtime map is sized by a probe at the start of the hand-over. Should
// runtime regions appear before the final map is taken, more than fit, the
// exit callback refuses rather than write past the buffer, and the exit
// fails cleanly.
TEST_P(RuntimeMapRoom, RuntimeRegionsAppearingBeforeTheFinalMap) {
    simfw::Machine m;
    stub_option_flags.novamap = GetParam().novamap;
    // The runtime map gets one slot per descriptor seen by the first probe. Say the map has 20
    // descriptors, 3 of them runtime: with beyond_room 0, 17 are added, giving 20 runtime
    // descriptors, exactly the room. With beyond_room 1, 18 are added, one too many.
    const size_t room = m.memory_map().size();
    const size_t added = room - runtime_count(m.memory_map()) + GetParam().beyond_room;
    // A runtime driver allocates while the stub takes the tree buffer.
    m.on_call(Service::AllocatePages, 1, [&] { simfw::add_runtime_descriptors(m, static_cast<unsigned>(added)); });
    const simfw::Holdings before = m.holdings();

    const Outcome out = hand_over(m);
    ASSERT_EQ(out.kernel_entered, GetParam().entered);
    if (out.kernel_entered) {
        if (GetParam().novamap) {
            // Without a runtime map there is no room to overflow, and all room + 1 runtime
            // descriptors appear in the published map.
            EXPECT_EQ(runtime_count(descriptors_of(published_map(m))), room + GetParam().beyond_room);
        } else {
            ASSERT_TRUE(m.virtual_map_call().has_value());
            EXPECT_EQ(m.virtual_map_call()->descriptors.size(), room);
        }
        return;
    }
    EXPECT_EQ(out.status, EFI_LOAD_ERROR);
    EXPECT_EQ(m.console_text(), stub_line("ERROR: Exit boot services failed.\n") + stub_line(kFinal));
    EXPECT_EQ(m.calls(Service::ExitBootServices), 0u);
    EXPECT_EQ(published_map(m), nullptr) << "a callback failing on its first run drops the published map";
    EXPECT_TRUE(m.nothing_held_beyond(before));
}

INSTANTIATE_TEST_SUITE_P(Boundary, RuntimeMapRoom, testing::Values(OverflowCase{0, false, true}, OverflowCase{1, false, false},
                                                        OverflowCase{1, true, true}));

TEST_F(StubStateTest, RuntimeMapOutgrownOnTheRetryFailsAndKeepsThePublishedMap) {
    simfw::MachineSpec spec = simfw::MachineSpec::qemu_virt();
    spec.strict_exit_retry = false;  // the failure road frees and prints after the failed exit
    simfw::Machine m(spec);
    const size_t room = m.memory_map().size();
    const size_t added = room - runtime_count(m.memory_map()) + 1;
    // The retry re-reads into the snapshot's spare room of 32 descriptors, so the growth must fit
    // there for the refusal to come from the runtime map.
    ASSERT_LE(added + 1, 32u) << "the re-read itself must still fit the snapshot's spare room";
    size_t grown_map = 0;
    // At the first exit, adds one runtime region more than the runtime map can hold and records
    // the map's new length.
    m.on_call(Service::ExitBootServices, 1, [&] {
        simfw::add_runtime_descriptors(m, static_cast<unsigned>(added));
        grown_map = m.memory_map().size();
    });
    simfw::Holdings before = m.holdings();

    const Outcome out = hand_over(m);
    ASSERT_FALSE(out.kernel_entered);
    EXPECT_EQ(out.status, EFI_LOAD_ERROR);
    // The re-read succeeds, but the callback then refuses the runtime descriptors, so no second
    // exit is attempted.
    EXPECT_EQ(m.calls(Service::ExitBootServices), 1u) << "the retry's callback failed before a second exit";
    EXPECT_EQ(m.console_text(), stub_line("ERROR: Exit boot services failed.\n") + stub_line(kFinal));
    ASSERT_NE(published_map(m), nullptr);
    EXPECT_EQ(published_map(m)->MemoryMapSize, grown_map * published_map(m)->DescriptorSize)
        << "the map was re-read; the callback refused it";
    // Same check as the retry tests: exactly one more ACPI-reclaim pool block, the map table left
    // published after the exit attempt.
    before.pool_blocks[EfiACPIReclaimMemory]++;
    EXPECT_EQ(m.holdings().pool_blocks, before.pool_blocks);
    EXPECT_EQ(m.holdings().pages, before.pages);
}

}  // namespace
