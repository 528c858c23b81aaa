// ExitBootServices with a stale map key: one retry with the map re-read into
// the same snapshot and the callback run again; nothing else.
#include <gtest/gtest.h>

#include "handover/handover.h"
#include "handover/handover_harness.h"
#include "simfw/machine.h"
#include "simfw/runtime_regions.h"

namespace {

using namespace handover_test;

// Kernel entry address passed to every hand-over in this file.
constexpr uint64_t kKernel = 0x48000000;

Outcome hand_over(simfw::Machine& m) {
    return run_to_kernel([&] { return efi_leave_firmware_and_jump(m.image_handle(), kKernel, "console=ttyAMA0"); });
}

// Takes the holdings by value and adds one ACPI-reclaim pool block, the published memory-map
// table, before comparing. It passes only when pool blocks and pages equal the earlier state plus
// that one block. Other parts of Holdings are not compared.
bool holds_only_the_map_table_beyond(const simfw::Machine& m, simfw::Holdings before) {
    before.pool_blocks[EfiACPIReclaimMemory]++;
    return m.holdings().pool_blocks == before.pool_blocks && m.holdings().pages == before.pages;
}

TEST_F(StubStateTest, StaleKeyOnceRereadsTheMapIntoTheSameSnapshotAndRebuildsTheRuntimeMap) {
    simfw::Machine m;  // strict: only GetMemoryMap (and copies) between the two exits
    MemoryMapSnapshot* snapshot_at_first_exit = nullptr;
    simfw::Holdings held_at_first_exit;
    EFI_PHYSICAL_ADDRESS late_runtime = 0;
    size_t runtime_at_first_exit = 0;
    m.on_call(simfw::Service::ExitBootServices, 1, [&] {
        snapshot_at_first_exit = published_map(m);
        // The runtime descriptor count before the map changes, so the rebuilt runtime map can be
        // checked for exactly one more.
        runtime_at_first_exit = runtime_only(descriptors_of(snapshot_at_first_exit)).size();
        held_at_first_exit = m.holdings();
        // The firmware changes the map under the stub: the key goes stale.
        late_runtime = simfw::add_runtime_descriptors(m, 1);
        m.add_map_descriptors(3);
    });

    const Outcome out = hand_over(m);
    ASSERT_TRUE(out.kernel_entered);
    EXPECT_EQ(m.calls(simfw::Service::ExitBootServices), 2u);
    // The retry must hold exactly what was held at the first exit, so it may neither allocate nor
    // free.
    EXPECT_EQ(m.holdings(), held_at_first_exit) << "the retry allocates and frees nothing";

    MemoryMapSnapshot* map = published_map(m);
    // Pointer equality shows the retry reused the snapshot published before the first exit.
    ASSERT_EQ(map, snapshot_at_first_exit) << "re-read into the snapshot already published";
    // The re-read covers the grown map: the one runtime descriptor and the three plain ones added
    // at the first exit are all counted.
    EXPECT_EQ(map->MemoryMapSize, m.memory_map().size() * map->DescriptorSize);

    // The callback ran again: the placeholders hold the new map's size ...
    EXPECT_EQ(fdt_prop(out.devicetree(), "/chosen", "halvo,uefi-mmap-size"), be_bytes(map->MemoryMapSize, 4));
    // The start placeholder is written as 8 big-endian bytes, while the size placeholder above
    // takes 4.
    EXPECT_EQ(fdt_prop(out.devicetree(), "/chosen", "halvo,uefi-mmap-start"),
              be_bytes(reinterpret_cast<uint64_t>(map->MemoryMap), 8));
    // ... and the runtime map was rebuilt from scratch over the new map.
    const std::vector<EFI_MEMORY_DESCRIPTOR> runtime = runtime_only(descriptors_of(map));
    ASSERT_EQ(runtime.size(), runtime_at_first_exit + 1);
    ASSERT_TRUE(m.virtual_map_call().has_value());
    const std::vector<EFI_MEMORY_DESCRIPTOR>& handed = m.virtual_map_call()->descriptors;
    ASSERT_EQ(handed.size(), runtime.size());
    EXPECT_EQ(handed.front().VirtualStart, 0x20000000u);
    bool late_region_mapped = false;
    // The handed descriptors must match the published runtime descriptors in order, both physical
    // and virtual addresses, so the published map carries the virtual assignments too.
    for (size_t i = 0; i < handed.size(); i++) {
        EXPECT_EQ(handed[i].PhysicalStart, runtime[i].PhysicalStart) << i;
        EXPECT_EQ(handed[i].VirtualStart, runtime[i].VirtualStart) << i;
        late_region_mapped |= handed[i].PhysicalStart == late_runtime;
    }
    EXPECT_TRUE(late_region_mapped);
}

TEST_F(StubStateTest, SecondStaleKeyFailsAndLeavesOnlyThePublishedMap) {
    simfw::MachineSpec spec = simfw::MachineSpec::qemu_virt();
    spec.strict_exit_retry = false;  // the failure road frees and prints after the failed exit
    simfw::Machine m(spec);
    // Index 0 instead of 1 makes the hook fire on every exit, so the retry's key is stale as well,
    // and the test expects failure after two calls.
    m.on_call(simfw::Service::ExitBootServices, 0, [&] { m.add_map_descriptors(1); });
    const simfw::Holdings before = m.holdings();

    const Outcome out = hand_over(m);
    ASSERT_FALSE(out.kernel_entered);
    EXPECT_EQ(out.status, EFI_LOAD_ERROR);
    EXPECT_EQ(m.calls(simfw::Service::ExitBootServices), 2u);
    EXPECT_FALSE(m.boot_services_exited());
    EXPECT_EQ(m.console_text(), stub_line("ERROR: Exit boot services failed.\n") +
                                    stub_line("ERROR: Failed to update FDT and exit boot services\n"));
    EXPECT_NE(published_map(m), nullptr);
    // The published map table stays installed, because the firmware saw an exit attempt that used
    // its key.
    EXPECT_TRUE(holds_only_the_map_table_beyond(m, before)) << testing::PrintToString(m.holdings());
}

struct GrowthCase {
    unsigned added;
    bool entered;
};

class RetryRoom : public StubStateTest, public testing::WithParamInterface<GrowthCase> {};

// The snapshot has room for 32 descriptors more than its probe saw; the retry
// reads into that room and cannot grow it.
TEST_P(RetryRoom, MapGrowingBeforeTheRetry) {
    simfw::MachineSpec spec = simfw::MachineSpec::qemu_virt();
    spec.strict_exit_retry = false;
    simfw::Machine m(spec);
    // Grows the map at the first exit by the row's count, which the retry must read into the spare
    // room.
    m.on_call(simfw::Service::ExitBootServices, 1, [&] { m.add_map_descriptors(GetParam().added); });
    const simfw::Holdings before = m.holdings();

    const Outcome out = hand_over(m);
    EXPECT_EQ(out.kernel_entered, GetParam().entered);
    // When the map does not fit, the re-read fails before a second ExitBootServices call, so only
    // one call is made.
    EXPECT_EQ(m.calls(simfw::Service::ExitBootServices), GetParam().entered ? 2u : 1u);
    if (GetParam().entered) {
        // With 32 added descriptors, the re-read fills the snapshot exactly to its capacity.
        EXPECT_EQ(published_map(m)->MemoryMapSize, published_map(m)->MapCapacity);
        return;
    }
    EXPECT_EQ(out.status, EFI_LOAD_ERROR);
    EXPECT_EQ(m.console_text(), stub_line("ERROR: Exit boot services failed.\n") +
                                    stub_line("ERROR: Failed to update FDT and exit boot services\n"));
    EXPECT_NE(published_map(m), nullptr);
    EXPECT_TRUE(holds_only_the_map_table_beyond(m, before)) << testing::PrintToString(m.holdings());
}

// 32 is the exact spare room; 33 overflows it by one descriptor.
INSTANTIATE_TEST_SUITE_P(SpareDescriptors, RetryRoom, testing::Values(GrowthCase{32, true}, GrowthCase{33, false}));

TEST_F(StubStateTest, OtherExitFailureIsNotRetried) {
    simfw::MachineSpec spec = simfw::MachineSpec::qemu_virt();
    spec.strict_exit_retry = false;
    simfw::Machine m(spec);
    // A failure that does not come from a stale key is not retried, so only one exit call is made.
    m.fail_nth(simfw::Service::ExitBootServices, 1, EFI_DEVICE_ERROR);
    const simfw::Holdings before = m.holdings();

    const Outcome out = hand_over(m);
    ASSERT_FALSE(out.kernel_entered);
    EXPECT_EQ(out.status, EFI_LOAD_ERROR);
    EXPECT_EQ(m.calls(simfw::Service::ExitBootServices), 1u);
    EXPECT_EQ(m.console_text(), stub_line("ERROR: Exit boot services failed.\n") +
                                    stub_line("ERROR: Failed to update FDT and exit boot services\n"));
    EXPECT_NE(published_map(m), nullptr) << "the memory-map table stays installed";
    EXPECT_TRUE(holds_only_the_map_table_beyond(m, before)) << testing::PrintToString(m.holdings());
}

}  // namespace
