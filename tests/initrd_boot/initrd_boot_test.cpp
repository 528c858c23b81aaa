// The RAM disk in a whole preparation sequence: what the kernel finds after
// the hand-over, from the firmware's provider and from "initrd=" files.
#include <algorithm>

#include <gtest/gtest.h>

#include "handover/handover_harness.h"
#include "handover/prepare.h"
#include "initrd/initrd_fixture.h"
#include "initrd/initrd_publish.h"
#include "simfw/load_file2_model.h"
#include "simfw/tcg2_model.h"
#include "tables/event_log_table.h"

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

// A kernel above 4 GiB: the RAM disk may reach no higher than the kernel's
// 1 GiB-aligned base (4 GiB) plus 128 TiB. No memory lies that high, so only
// the ceiling the firmware is asked with shows it.
TEST_F(InitrdBoot, RamDiskCeilingFollowsTheKernelsGibibyte) {
    simfw::LoadFile2Model provider(m, {.bytes = pattern(300000, 14)});
    const Outcome out = prepare_and_hand_over(0x123450000);
    ASSERT_TRUE(out.kernel_entered);
    ASSERT_NE(published(), nullptr);
    const auto holds_ramdisk = [&](const simfw::PageRequest& r) {
        return r.granted && r.granted <= published()->address &&
               published()->address < r.granted + r.pages * EFI_PAGE_SIZE;
    };
    const auto& requests = m.page_requests();
    const auto request = std::find_if(requests.begin(), requests.end(), holds_ramdisk);
    ASSERT_NE(request, requests.end());
    EXPECT_EQ(request->type, AllocateMaxAddress);
    EXPECT_EQ(request->given, 0x800100000000ULL - 1);
}

// The event log is copied for the kernel before the RAM disk is measured, so
// the RAM disk's tagged event lies among the firmware's final events (which
// the kernel reads for what came after the copy), not in the copy.
TEST_F(InitrdBoot, RamDiskIsMeasuredAfterTheLogIsCopied) {
    simfw::LoadFile2Model provider(m, {.bytes = pattern(5000, 15)});
    simfw::Tcg2Model tpm(m);
    ASSERT_TRUE(prepare_and_hand_over(0x48000000).kernel_entered);

    const char description[] = "Halvo initrd";
    Bytes tagged = {0xEC, 0x22, 0x3B, 0x8F, sizeof description, 0, 0, 0};
    tagged.insert(tagged.end(), description, description + sizeof description);
    const auto holds_tagged = [&](const Bytes& bytes) {
        return std::search(bytes.begin(), bytes.end(), tagged.begin(), tagged.end()) != bytes.end();
    };
    const auto* copy = static_cast<const EventLogTable*>(m.config_table(HALVO_EFI_EVENT_LOG_TABLE_GUID));
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(holds_tagged(Bytes(copy->log_bytes, copy->log_bytes + copy->log_length)));
    ASSERT_NE(tpm.final_events(), nullptr);
    EXPECT_TRUE(holds_tagged(tpm.final_events()->events()));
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
