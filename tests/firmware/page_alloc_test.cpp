// Page blocks: 64 KiB units, aligned, below a ceiling, with the slack pages
// given back so that exactly the block stays held.
#include <gtest/gtest.h>

#include "firmware/page_alloc.h"
#include "simfw/machine.h"

namespace {

using simfw::KiB;
using simfw::MiB;

// One free region whose end decides where a top-down firmware puts the run.
simfw::MachineSpec one_region_ending_at(EFI_PHYSICAL_ADDRESS end, UINT64 size = 16 * MiB) {
    return simfw::MachineSpec{}.ram(end - size, size);
}

UINT64 free_pages(const simfw::Machine& m) {
    UINT64 n = 0;
    for (const auto& d : m.memory_map())
        if (d.Type == EfiConventionalMemory) n += d.NumberOfPages;
    return n;
}

struct SlackCase {
    const char* name;
    EFI_PHYSICAL_ADDRESS region_end;  // the 31-page run starts 31 pages below it
    EFI_PHYSICAL_ADDRESS expected_block;
};

class Slack : public ::testing::TestWithParam<SlackCase> {};

// The run of 16 + 15 pages lands at a different offset from a 64 KiB
// boundary in each case: aligned (all slack at the tail), 4 KiB above (all
// slack at the head), 60 KiB above (one head page, fourteen tail pages).
TEST_P(Slack, HoldsExactlyTheBlock) {
    const SlackCase& c = GetParam();
    simfw::Machine m(one_region_ending_at(c.region_end));
    const UINT64 free_before = free_pages(m);

    EFI_PHYSICAL_ADDRESS block = 0;
    ASSERT_EQ(efi_alloc_pages_below(1, &block, ~0ULL), EFI_SUCCESS);
    EXPECT_EQ(block, c.expected_block);
    EXPECT_EQ(m.pages_allocated(EfiLoaderData), 16u);
    EXPECT_EQ(free_pages(m), free_before - 16);
    auto d = m.descriptor_at(block);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Type, EfiLoaderData);
    EXPECT_EQ(d->PhysicalStart, block);
    EXPECT_EQ(d->NumberOfPages, 16u);

    EXPECT_EQ(efi_release_pages(1, block), EFI_SUCCESS);
    EXPECT_EQ(m.pages_allocated(EfiLoaderData), 0u);
    EXPECT_EQ(free_pages(m), free_before);
}

INSTANTIATE_TEST_SUITE_P(Cases, Slack,
                         ::testing::Values(SlackCase{"RunAligned", 0x4101F000, 0x41000000},
                                           SlackCase{"RunFourKiBAbove", 0x41000000, 0x40FF0000},
                                           SlackCase{"RunSixtyKiBAbove", 0x4102E000, 0x41010000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PageAlloc, RoundsSizesToWholeUnits) {
    simfw::Machine m;
    struct {
        uint64_t request;
        uint64_t pages;
    } cases[] = {{1, 16}, {64 * KiB, 16}, {64 * KiB + 1, 32}, {3 * MiB + 5, 784}};
    for (const auto& c : cases) {
        EFI_PHYSICAL_ADDRESS block = 0;
        ASSERT_EQ(efi_alloc_pages_below(c.request, &block, ~0ULL), EFI_SUCCESS) << c.request;
        EXPECT_EQ(block % (64 * KiB), 0u);
        EXPECT_EQ(m.pages_allocated(EfiLoaderData), c.pages) << c.request;
        efi_release_pages(c.request, block);
        EXPECT_EQ(m.pages_allocated(EfiLoaderData), 0u) << c.request;
    }
}

TEST(PageAlloc, ZeroSizeHoldsNothingAndReleaseOfZeroDoesNothing) {
    simfw::Machine m;
    const auto before = m.holdings();
    const UINTN key = m.map_key();
    EFI_PHYSICAL_ADDRESS block = 1;
    ASSERT_EQ(efi_alloc_pages_below(0, &block, ~0ULL), EFI_SUCCESS);
    EXPECT_EQ(block % (64 * KiB), 0u);
    EXPECT_TRUE(m.nothing_held_beyond(before));
    const UINTN after_alloc = m.map_key();
    EXPECT_NE(after_alloc, key);  // the slack pages were taken and given back
    EXPECT_EQ(efi_release_pages(0, block), EFI_SUCCESS);
    EXPECT_EQ(m.map_key(), after_alloc);
}

TEST(PageAlloc, StaysBelowTheCeiling) {
    // Free memory on both sides of 4 GiB: a 4 GiB ceiling keeps the block below.
    // Only the map counts here: the block is never touched.
    simfw::Machine m(simfw::MachineSpec{}
                         .region(EfiConventionalMemory, 0xF0000000, 256 * MiB, simfw::kRamAttributes,
                                 simfw::Backing::None)
                         .region(EfiConventionalMemory, 0x100000000, 256 * MiB, simfw::kRamAttributes,
                                 simfw::Backing::None));
    EFI_PHYSICAL_ADDRESS block = 0;
    ASSERT_EQ(efi_alloc_pages_below(2 * MiB, &block, 0x100000000), EFI_SUCCESS);
    EXPECT_LE(block + 2 * MiB - 1, 0xFFFFFFFFu);
    EXPECT_EQ(block, 0x100000000 - 2 * MiB);
}

TEST(PageAlloc, AllOnesCeilingIsCappedBelowTwoToThe48) {
    // Free memory just below and above 2^48: nothing may be taken above.
    auto spec = simfw::MachineSpec{}
                    .region(EfiConventionalMemory, 0xFFFFFF000000, 16 * MiB, simfw::kRamAttributes,
                            simfw::Backing::None)
                    .region(EfiConventionalMemory, 0x1000000000000, 16 * MiB, simfw::kRamAttributes,
                            simfw::Backing::None);
    simfw::Machine m(spec);
    EFI_PHYSICAL_ADDRESS block = 0;
    ASSERT_EQ(efi_alloc_pages_below(MiB, &block, ~0ULL), EFI_SUCCESS);
    EXPECT_LE(block + MiB - 1, 0xFFFFFFFFFFFFu);
    EXPECT_EQ(block, 0x1000000000000 - MiB);
}

TEST(PageAlloc, LargerAlignmentAndMemoryTypeAreHonoured) {
    simfw::Machine m;
    EFI_PHYSICAL_ADDRESS block = 0;
    ASSERT_EQ(efi_alloc_pages_below_aligned(100 * KiB, &block, ~0ULL, 2 * MiB, EfiLoaderCode), EFI_SUCCESS);
    EXPECT_EQ(block % (2 * MiB), 0u);
    EXPECT_EQ(m.pages_allocated(EfiLoaderCode), 32u);
    EXPECT_EQ(m.pages_allocated(EfiLoaderData), 0u);
    efi_release_pages(100 * KiB, block);
    EXPECT_EQ(m.pages_allocated(EfiLoaderCode), 0u);
}

TEST(PageAlloc, FailureIsReturnedUnchangedAndNothingIsHeld) {
    simfw::Machine m;
    const auto before = m.holdings();
    m.fail_nth(simfw::Service::AllocatePages, 1, EFI_NOT_FOUND);
    EFI_PHYSICAL_ADDRESS block = 0x1234;
    EXPECT_EQ(efi_alloc_pages_below(MiB, &block, ~0ULL), EFI_NOT_FOUND);
    EXPECT_EQ(block, 0x1234u);
    EXPECT_TRUE(m.nothing_held_beyond(before));

    // Nothing fits below a ceiling under all free memory.
    EXPECT_EQ(efi_alloc_pages_below(MiB, &block, 0x100000), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(block, 0x1234u);
}

}  // namespace
