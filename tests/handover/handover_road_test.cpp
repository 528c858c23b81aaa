// The hand-over on its success road: the branch, the tree and memory map the
// kernel receives, and the runtime services' addressing mode.
#include <gtest/gtest.h>

#include "handover/handover.h"
#include "handover/handover_harness.h"
#include "simfw/machine.h"

namespace {

using namespace handover_test;

// Physical address the kernel image starts at; with kernel_entry_offset() at zero, the stub must
// branch exactly here.
constexpr uint64_t kKernel = 0x48000000;

class HandoverRoad : public StubStateTest {
protected:
    // Every test runs on this machine, so the descriptor size the stub reports in the tree and
    // passes to SetVirtualAddressMap must come out as 64, not sizeof(EFI_MEMORY_DESCRIPTOR).
    static simfw::MachineSpec machine_spec() {
        simfw::MachineSpec spec = simfw::MachineSpec::qemu_virt();
        spec.descriptor_size = 64;  // wider than the C struct, so stride mistakes show
        return spec;
    }
    // Calls the real hand-over with the machine's image handle and kKernel; if the lambda returns,
    // the stub gave up and Outcome carries its status instead of the branch registers.
    Outcome hand_over(const char* cmdline = "") {
        return run_to_kernel([&] { return efi_leave_firmware_and_jump(m.image_handle(), kKernel, cmdline); });
    }
    // Built after the StubStateTest base, so the stub globals are already reset when the machine
    // is created.
    simfw::Machine m{machine_spec()};
};

TEST_F(HandoverRoad, EntersTheKernelAtItsFirstByteWithTheTreeAsOnlyArgument) {
    // Taken before the hand-over so the loader-data page count can be checked as a difference
    // rather than an absolute value.
    const simfw::Holdings before = m.holdings();
    const Outcome out = hand_over();
    ASSERT_TRUE(out.kernel_entered);
    EXPECT_EQ(kernel_entry_offset(), 0u);
    EXPECT_EQ(out.entry, kKernel);
    EXPECT_EQ(out.args[1], 0u);
    EXPECT_EQ(out.args[2], 0u);
    EXPECT_EQ(out.args[3], 0u);

    // The tree lives in its own 2 MiB of 64 KiB-aligned loader pages, which
    // stay allocated for the kernel.
    const uint64_t tree = out.args[0];
    EXPECT_EQ(tree % 0x10000, 0u);
    ASSERT_EQ(fdt_check_header(out.devicetree()), 0);
    EXPECT_LE(fdt_totalsize(out.devicetree()), 0x200000u);
    EXPECT_EQ(m.descriptor_at(tree)->Type, EfiLoaderData);
    // 512 pages of 4 KiB are the tree's 2 MiB (512 × 0x1000 = 0x200000); if the firmware held no
    // loader-data pages before, the count starts from zero.
    EXPECT_EQ(m.holdings().pages[EfiLoaderData], before.pages.count(EfiLoaderData) ? before.pages.at(EfiLoaderData) + 512 : 512);

    EXPECT_TRUE(m.boot_services_exited());
    EXPECT_EQ(m.exit_boot_services_image_handle(), m.image_handle());
    EXPECT_EQ(m.console_text(), "") << "only information messages, below the default threshold";
}

TEST_F(HandoverRoad, TellsWhatItDoesAtTheDebugThreshold) {
    // Threshold 10 lets through messages that the default of 5 hides; the expected text shows the
    // tree was generated empty and then ExitBootServices was reached, in that order.
    stub_log_threshold = 10;
    ASSERT_TRUE(hand_over().kernel_entered);
    EXPECT_EQ(m.console_text(), stub_line("Generating empty DTB\n") + stub_line("Exiting boot services...\n"));
}

TEST_F(HandoverRoad, TreePointsAtThePublishedMapWhoseRuntimeRegionsGotVirtualAddresses) {
    const Outcome out = hand_over();
    ASSERT_TRUE(out.kernel_entered);
    MemoryMapSnapshot* map = published_map(m);
    ASSERT_NE(map, nullptr);

    const void* tree = out.devicetree();
    // Tree properties are big-endian, addresses in 8 bytes and sizes and version in 4; be_bytes
    // builds the same encoding, e.g. the descriptor size 64 becomes 00 00 00 40.
    EXPECT_EQ(fdt_prop(tree, "/chosen", "halvo,uefi-mmap-start"), be_bytes(reinterpret_cast<uint64_t>(map->MemoryMap), 8));
    EXPECT_EQ(fdt_prop(tree, "/chosen", "halvo,uefi-mmap-size"), be_bytes(map->MemoryMapSize, 4));
    EXPECT_EQ(fdt_prop(tree, "/chosen", "halvo,uefi-mmap-desc-size"), be_bytes(64, 4));
    EXPECT_EQ(fdt_prop(tree, "/chosen", "halvo,uefi-mmap-desc-ver"), be_bytes(EFI_MEMORY_DESCRIPTOR_VERSION, 4));
    EXPECT_EQ(fdt_prop(tree, "/chosen", "halvo,uefi-system-table"),
              be_bytes(reinterpret_cast<uint64_t>(m.system_table()), 8));

    // The published map is the final one: it already shows the tree's pages.
    const std::vector<EFI_MEMORY_DESCRIPTOR> published = descriptors_of(map);
    // The machine's current map; matching it entry by entry shows nothing was allocated or freed
    // after the snapshot was taken.
    const std::vector<EFI_MEMORY_DESCRIPTOR> firmware = m.memory_map();
    ASSERT_EQ(published.size(), firmware.size());
    for (size_t i = 0; i < firmware.size(); i++) {
        EXPECT_EQ(published[i].PhysicalStart, firmware[i].PhysicalStart) << i;
        EXPECT_EQ(published[i].NumberOfPages, firmware[i].NumberOfPages) << i;
        EXPECT_EQ(published[i].Type, firmware[i].Type) << i;
    }

    // SetVirtualAddressMap got exactly the runtime descriptors, with the
    // virtual addresses the published map carries too.
    const std::vector<EFI_MEMORY_DESCRIPTOR> runtime = runtime_only(published);
    ASSERT_TRUE(m.virtual_map_call().has_value());
    const simfw::VirtualMapCall& call = *m.virtual_map_call();
    EXPECT_EQ(call.descriptor_size, 64u);
    EXPECT_EQ(call.descriptor_version, EFI_MEMORY_DESCRIPTOR_VERSION);
    // Counts only the runtime entries at the 64-byte stride, e.g. four runtime regions give 256
    // bytes.
    EXPECT_EQ(call.memory_map_size, runtime.size() * 64);
    ASSERT_EQ(call.descriptors.size(), runtime.size());
    ASSERT_FALSE(runtime.empty());
    EXPECT_EQ(runtime.front().VirtualStart, 0x20000000u);
    for (size_t i = 0; i < runtime.size(); i++) {
        EXPECT_EQ(call.descriptors[i].PhysicalStart, runtime[i].PhysicalStart) << i;
        EXPECT_EQ(call.descriptors[i].VirtualStart, runtime[i].VirtualStart) << i;
        // Each virtual address keeps its physical offset inside its 64 KiB granule, and addresses
        // rise in map order.
        EXPECT_EQ(runtime[i].VirtualStart % 0x10000, runtime[i].PhysicalStart % 0x10000) << i;
        if (i) {
            EXPECT_GT(runtime[i].VirtualStart, runtime[i - 1].VirtualStart) << i;
        }
    }
}

TEST_F(HandoverRoad, WithoutVirtualMappingRuntimeRegionsStayAtTheirPhysicalAddresses) {
    // With novamap, SetVirtualAddressMap is never called and runtime descriptors get their
    // physical address as virtual address.
    stub_option_flags.novamap = 1;
    const simfw::Holdings before = m.holdings();
    ASSERT_TRUE(hand_over().kernel_entered);

    EXPECT_FALSE(m.virtual_map_call().has_value());
    MemoryMapSnapshot* map = published_map(m);
    ASSERT_NE(map, nullptr);
    const std::vector<EFI_MEMORY_DESCRIPTOR> runtime = runtime_only(descriptors_of(map));
    ASSERT_FALSE(runtime.empty());
    for (const EFI_MEMORY_DESCRIPTOR& d : runtime) EXPECT_EQ(d.VirtualStart, d.PhysicalStart);
    // Pool blocks of loader data stay at their earlier count, zero if there were none.
    EXPECT_EQ(m.pool_blocks(EfiLoaderData), before.pool_blocks.count(EfiLoaderData) ? before.pool_blocks.at(EfiLoaderData) : 0u)
        << "no runtime map is allocated";
}

TEST_F(HandoverRoad, RefusedVirtualMapStillEntersTheKernelAndMarksRuntimeRegionsUnmapped) {
    // The firmware refuses the call; the stub must still carry on into the kernel.
    m.set_virtual_address_map_status(EFI_UNSUPPORTED);
    const Outcome out = hand_over();
    ASSERT_TRUE(out.kernel_entered);
    EXPECT_EQ(out.entry, kKernel);

    MemoryMapSnapshot* map = published_map(m);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(fdt_prop(out.devicetree(), "/chosen", "halvo,uefi-mmap-start"),
              be_bytes(reinterpret_cast<uint64_t>(map->MemoryMap), 8));
    size_t runtime = 0;
    for (const EFI_MEMORY_DESCRIPTOR& d : descriptors_of(map)) {
        if (d.Attribute & EFI_MEMORY_RUNTIME) {
            runtime++;
            // All ones marks a runtime region as having no virtual address in the map the kernel
            // reads.
            EXPECT_EQ(d.VirtualStart, ~uint64_t{0}) << std::hex << d.PhysicalStart;
        } else {
            EXPECT_EQ(d.VirtualStart, 0u) << "non-runtime descriptors are left as the firmware wrote them";
        }
    }
    // The runtime map handed to the firmware kept its virtual addresses.
    ASSERT_TRUE(m.virtual_map_call().has_value());
    // One entry per runtime descriptor counted in the loop above, though the published copy was
    // overwritten.
    ASSERT_EQ(m.virtual_map_call()->descriptors.size(), runtime);
    EXPECT_EQ(m.virtual_map_call()->descriptors.front().VirtualStart, 0x20000000u);
    // The refusal prints nothing at the default threshold.
    EXPECT_EQ(m.console_text(), "");
}

}  // namespace
