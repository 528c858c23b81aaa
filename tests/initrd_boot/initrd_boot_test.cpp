// The RAM disk in a whole preparation sequence: what the kernel finds after
// the hand-over, from the firmware's provider and from "initrd=" files.
#include <gtest/gtest.h>

#include "handover/handover_harness.h"
#include "handover/prepare.h"
#include "initrd/initrd_fixture.h"
#include "initrd/initrd_publish.h"
#include "simfw/load_file2_model.h"
#include "simfw/tcg2_model.h"

namespace {

using handover_test::Outcome;
using namespace initrd_test;

class InitrdBoot : public InitrdTest {
protected:
    void SetUp() override { handover_test::reset_stub_state(); }
    void TearDown() override { handover_test::reset_stub_state(); }
    Outcome prepare_and_hand_over(uint64_t kernel) {
        return handover_test::run_to_kernel(
            [&] { return efi_prepare_and_handover(m.image_handle(), &m.loaded_image(), kernel, ""); });
    }
    // The RAM disk's block in the memory map the kernel is handed.
    bool block_is_loader_data(const InitrdRegion& region) {
        MemoryMapSnapshot* map = handover_test::published_map(m);
        const uint64_t end = region.address + ((region.length + 0xFFFF) & ~uint64_t{0xFFFF});
        for (const EFI_MEMORY_DESCRIPTOR& d : handover_test::descriptors_of(map)) {
            const uint64_t d_end = d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE;
            if (d.PhysicalStart <= region.address && end <= d_end) return d.Type == EfiLoaderData;
        }
        return false;
    }
};

TEST_F(InitrdBoot, ProviderRamDiskIsHandedToTheKernel) {
    const Bytes ramdisk = pattern(1234567, 11);
    simfw::LoadFile2Model provider(m, {.bytes = ramdisk});
    simfw::Tcg2Model tpm(m);
    const uint64_t kernel = 0x48000000;
    const Outcome out = prepare_and_hand_over(kernel);
    ASSERT_TRUE(out.kernel_entered);
    ASSERT_NE(published(), nullptr);
    EXPECT_EQ(memory_at(published()->address, published()->length), ramdisk);
    EXPECT_LT(published()->address + published()->length, initrd_hard_limit(kernel));
    EXPECT_TRUE(block_is_loader_data(*published()));
    EXPECT_EQ(tpm.measurements().back().hashed, ramdisk);
    EXPECT_EQ(m.console_text(), "");
}

TEST_F(InitrdBoot, FilesAreHandedToTheKernelAndEverythingElseClosed) {
    const Bytes a = pattern(65537, 12), b = pattern(3, 13);
    auto& volume = m.emplace_model<simfw::FileSystemModel>(
        m, simfw::VolumeSetup{.device_path = simfw::dp::path({simfw::dp::pci_root(0), simfw::dp::pci(5, 0)}),
                              .files = {{.path = u"\\a.img", .bytes = a}, {.path = u"\\boot\\b.img", .bytes = b}}});
    volume.make_boot_volume(m);
    m.set_load_options(u"\\halvo.efi initrd=\\a.img initrd=boot/b.img console=ttyAMA0");
    const Outcome out = prepare_and_hand_over(0x123450000);
    ASSERT_TRUE(out.kernel_entered);
    ASSERT_NE(published(), nullptr);
    EXPECT_EQ(memory_at(published()->address, published()->length), concat(a, b));
    EXPECT_TRUE(block_is_loader_data(*published()));
    EXPECT_EQ(simfw::open_file_handles(m), 0u);
}

}  // namespace
