// Placement of the kernel's pages over the memory map: every aligned start
// in eligible free memory is a slot, the random value picks one by scaling,
// mirrored memory wins when it has any slot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/boot_test_state.h"
#include "boot/random_slot.h"
#include "simfw/machine.h"

namespace {

using simfw::KiB;
using simfw::MiB;
using simfw::Region;

constexpr UINT64 kRam = simfw::kRamAttributes;
constexpr UINT64 kHighest = 0xFFFFFFFFFFFFULL;

// Map-only memory: placement never touches it.
Region free_ram(EFI_PHYSICAL_ADDRESS start, UINT64 size, UINT64 extra_attributes = 0) {
    return Region{EfiConventionalMemory, start, size, kRam | extra_attributes, simfw::Backing::None};
}
Region used(EFI_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS start, UINT64 size) {
    return Region{type, start, size, kRam, simfw::Backing::None};
}

struct SlotCase {
    const char* name;
    std::vector<Region> regions;
    UINT64 size;
    UINT64 align;
    UINT32 random;
    EFI_PHYSICAL_ADDRESS expected;
    bool nosoftreserve = false;
    UINT64 lowest = 0;
    UINT64 highest = kHighest;
    UINTN descriptor_size = 48;
};

class RandomSlot : public BootStateTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(RandomSlot, TakesExactlyTheChosenSlot) {
    const SlotCase& c = GetParam();
    simfw::MachineSpec spec;
    spec.regions = c.regions;
    spec.descriptor_size = c.descriptor_size;
    simfw::Machine m(spec);
    stub_option_flags.nosoftreserve = c.nosoftreserve;
    const simfw::Holdings before = m.holdings();

    UINT64 address = 0;
    ASSERT_EQ(efi_alloc_at_random_slot(c.size, c.align, &address, c.random, EfiLoaderCode, c.lowest, c.highest),
              EFI_SUCCESS);
    EXPECT_EQ(address, c.expected) << std::hex << "got 0x" << address << ", expected 0x" << c.expected;

    // Exactly the rounded size is held as kernel code; the private map is gone.
    const UINT64 pages = (((c.size - 1) | 0xFFFF) + 1) / EFI_PAGE_SIZE;
    EXPECT_EQ(m.pages_allocated(EfiLoaderCode), pages);
    const auto d = m.descriptor_at(address);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Type, EfiLoaderCode);
    EXPECT_EQ(d->PhysicalStart, address);
    EXPECT_EQ(d->NumberOfPages, pages);
    simfw::Holdings expected = before;
    expected.pages[EfiLoaderCode] += pages;
    EXPECT_EQ(m.holdings(), expected);
}

// Three slots over two descriptors: 0x40000000 and 0x40010000 in the first,
// 0x50000000 in the second. Slot i is taken from ceil(i * 2^32 / 3) on.
const std::vector<Region> kThreeSlots = {free_ram(0x40000000, 0x110000), free_ram(0x50000000, 1 * MiB)};

// Too small (960 KiB), and 1 MiB whose only aligned start lies beyond its
// last possible start; then 2 MiB with 17 slots.
const std::vector<Region> kTooSmallFirst = {free_ram(0x40000000, 960 * KiB), free_ram(0x40201000, 1 * MiB),
                                            free_ram(0x50000000, 2 * MiB)};

const std::vector<Region> kMirrored = {free_ram(0x40000000, 64 * MiB), free_ram(0x80000000, 4 * MiB, EFI_MEMORY_MORE_RELIABLE),
                                       free_ram(0xC0000000, 64 * MiB)};

const std::vector<Region> kMirroredTooSmall = {free_ram(0x40000000, 64 * MiB),
                                               free_ram(0x80000000, 512 * KiB, EFI_MEMORY_MORE_RELIABLE),
                                               free_ram(0xC0000000, 64 * MiB)};

const std::vector<Region> kSoftReservedLast = {free_ram(0x40000000, 16 * MiB), free_ram(0x80000000, 16 * MiB, EFI_MEMORY_SP)};

const std::vector<Region> kHotPluggableLast = {free_ram(0x40000000, 16 * MiB),
                                               free_ram(0x80000000, 16 * MiB, EFI_MEMORY_HOT_PLUGGABLE)};

// Firmware-owned memory around and between the free ranges.
const std::vector<Region> kBusyMachine = {
    used(EfiBootServicesData, 0x40000000, 1 * MiB),   free_ram(0x40100000, 30 * MiB),
    used(EfiBootServicesCode, 0x41F00000, 8 * MiB),   used(EfiRuntimeServicesData, 0x42700000, 4 * MiB),
    free_ram(0x42B00000, 5 * MiB),                    used(EfiReservedMemoryType, 0x43000000, 2 * MiB),
    used(EfiACPIReclaimMemory, 0x43200000, 64 * KiB), used(EfiLoaderData, 0x43210000, 16 * MiB)};

INSTANTIATE_TEST_SUITE_P(
    Cases, RandomSlot,
    ::testing::Values(
        // A region at 0: with lowest 0 the first slot is at the alignment.
        SlotCase{"RegionAtZeroFirstSlot", {free_ram(0, 4 * MiB)}, 1 * MiB, 64 * KiB, 0, 0x10000},
        SlotCase{"RegionAtZeroLastSlot", {free_ram(0, 4 * MiB)}, 1 * MiB, 64 * KiB, 0xFFFFFFFF, 0x300000},
        SlotCase{"RegionAtZeroTwoMiB", {free_ram(0, 4 * MiB)}, 1 * MiB, 2 * MiB, 0, 0x200000},
        SlotCase{"LowestRoundedUp", {free_ram(0, 4 * MiB)}, 1 * MiB, 64 * KiB, 0, 0x130000, false, 0x123456},
        SlotCase{"AlignmentRaisedTo64KiB", {free_ram(0x40001000, 4 * MiB)}, 1 * MiB, 4 * KiB, 0, 0x40010000},
        // Only the part at or below the highest address counts; the block
        // may end exactly there.
        SlotCase{"RegionReachingAboveTheCeiling", {free_ram(0x40000000, 512 * MiB)}, 1 * MiB, 64 * KiB, 0xFFFFFFFF,
                 0x4FF00000, false, 0, 0x4FFFFFFF},
        SlotCase{"BlockEndingAtTheHighestAddress",
                 {free_ram(0xFFFF00000000, 4 * simfw::GiB), free_ram(0x1000000000000, 64 * MiB)}, 1 * MiB, 64 * KiB,
                 0xFFFFFFFF, 0xFFFFFFF00000},
        SlotCase{"TooSmallRegionsHaveNoSlotsLowest", kTooSmallFirst, 1 * MiB, 64 * KiB, 0, 0x50000000},
        SlotCase{"TooSmallRegionsHaveNoSlotsHighest", kTooSmallFirst, 1 * MiB, 64 * KiB, 0xFFFFFFFF, 0x50100000},
        // 0x100001 bytes take 0x110000: one slot in 0x111000 bytes, not two.
        SlotCase{"SizeRoundedUpTo64KiB", {free_ram(0x40000000, 0x111000)}, 0x100001, 64 * KiB, 0xFFFFFFFF,
                 0x40000000},
        SlotCase{"ThreeSlotsRandomZero", kThreeSlots, 1 * MiB, 64 * KiB, 0, 0x40000000},
        SlotCase{"ThreeSlotsRandomHalf", kThreeSlots, 1 * MiB, 64 * KiB, 0x80000000, 0x40010000},
        SlotCase{"ThreeSlotsJustBelowTheLastThird", kThreeSlots, 1 * MiB, 64 * KiB, 0xAAAAAAAA, 0x40010000},
        SlotCase{"ThreeSlotsAtTheLastThird", kThreeSlots, 1 * MiB, 64 * KiB, 0xAAAAAAAB, 0x50000000},
        SlotCase{"ThreeSlotsAllOnes", kThreeSlots, 1 * MiB, 64 * KiB, 0xFFFFFFFF, 0x50000000},
        // Mirrored memory wins whenever it has a slot, however small it is.
        SlotCase{"MirroredPreferredLowest", kMirrored, 1 * MiB, 64 * KiB, 0, 0x80000000},
        SlotCase{"MirroredPreferredHighest", kMirrored, 1 * MiB, 64 * KiB, 0xFFFFFFFF, 0x80300000, false, 0, kHighest,
                 80},
        SlotCase{"MirroredWithoutSlotsCountsNothing", kMirroredTooSmall, 1 * MiB, 64 * KiB, 0xFFFFFFFF, 0xC3F00000},
        SlotCase{"MirroredWithoutSlotsLowest", kMirroredTooSmall, 1 * MiB, 64 * KiB, 0, 0x40000000},
        SlotCase{"SoftReservedAvoided", kSoftReservedLast, 1 * MiB, 64 * KiB, 0xFFFFFFFF, 0x40F00000},
        SlotCase{"SoftReservedUsedWithNosoftreserve", kSoftReservedLast, 1 * MiB, 64 * KiB, 0xFFFFFFFF, 0x80F00000,
                 true},
        SlotCase{"HotPluggableNeverUsed", kHotPluggableLast, 1 * MiB, 64 * KiB, 0xFFFFFFFF, 0x40F00000, true},
        // 30 MiB + 5 MiB of free memory between firmware ranges: 465 + 65 slots
        // of a 1 MiB block. 0x80000000 picks slot 265 of the first range.
        SlotCase{"OnlyFreeMemoryCounts", kBusyMachine, 1 * MiB, 64 * KiB, 0x80000000, 0x41190000},
        SlotCase{"OnlyFreeMemoryCountsLast", kBusyMachine, 1 * MiB, 64 * KiB, 0xFFFFFFFF, 0x42F00000, false, 0,
                 kHighest, 64}),
    [](const auto& info) { return std::string(info.param.name); });

// No eligible slot anywhere: the firmware is not asked for pages, and the
// private map is freed.
TEST_F(BootStateTest, NoEligibleMemoryIsOutOfResources) {
    simfw::Machine m(simfw::MachineSpec{}
                         .region(EfiConventionalMemory, 0x40000000, 960 * KiB)
                         .region(EfiConventionalMemory, 0x80000000, 64 * MiB, kRam | EFI_MEMORY_HOT_PLUGGABLE,
                                 simfw::Backing::None)
                         .region(EfiConventionalMemory, 0xC0000000, 64 * MiB, kRam | EFI_MEMORY_SP,
                                 simfw::Backing::None)
                         .region(EfiBootServicesData, 0x100000000, 64 * MiB, kRam, simfw::Backing::None));
    const simfw::Holdings before = m.holdings();
    UINT64 address = 0x1234;
    EXPECT_EQ(efi_alloc_at_random_slot(1 * MiB, 64 * KiB, &address, 0x80000000, EfiLoaderCode, 0, kHighest),
              EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(address, 0x1234u);
    EXPECT_EQ(m.calls(simfw::Service::AllocatePages), 0u);
    EXPECT_TRUE(m.nothing_held_beyond(before));
}

// Failures of the firmware come back unchanged, with nothing held.
struct FirmwareFailure {
    const char* name;
    simfw::Service service;
    EFI_STATUS injected;
    EFI_STATUS expected;
};

class RandomSlotFirmwareFailure : public BootStateTest, public ::testing::WithParamInterface<FirmwareFailure> {};

TEST_P(RandomSlotFirmwareFailure, ReturnsTheStatusHoldingNothing) {
    const FirmwareFailure& c = GetParam();
    simfw::Machine m(simfw::MachineSpec{}.region(EfiConventionalMemory, 0x40000000, 64 * MiB, kRam,
                                                  simfw::Backing::None));
    const simfw::Holdings before = m.holdings();
    m.fail_nth(c.service, 1, c.injected);
    UINT64 address = 0x1234;
    EXPECT_EQ(efi_alloc_at_random_slot(1 * MiB, 64 * KiB, &address, 0, EfiLoaderCode, 0, kHighest), c.expected);
    EXPECT_EQ(address, 0x1234u);
    EXPECT_TRUE(m.nothing_held_beyond(before));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RandomSlotFirmwareFailure,
    ::testing::Values(FirmwareFailure{"MapProbe", simfw::Service::GetMemoryMap, EFI_DEVICE_ERROR, EFI_LOAD_ERROR},
                      FirmwareFailure{"MapRecord", simfw::Service::AllocatePool, EFI_OUT_OF_RESOURCES,
                                      EFI_OUT_OF_RESOURCES},
                      FirmwareFailure{"ChosenPagesRefused", simfw::Service::AllocatePages, EFI_NOT_FOUND,
                                      EFI_NOT_FOUND}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
