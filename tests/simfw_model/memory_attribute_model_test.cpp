// The memory-attribute model: per-page RP/XP/RO, initial attributes from the
// page's memory type, mixed ranges as UEFI answers them, parameter checks.
#include <gtest/gtest.h>

#include "simfw/machine.h"
#include "simfw/memory_attribute_model.h"

namespace {

using simfw::MiB;

// Tests the memory-attribute model on 256 pages (1 MiB) allocated at a fixed address. Pages start
// with attributes from their memory type: none for loader code and XP for free memory. Set and
// Clear change exactly the whole pages given, and each call is logged in calls(). A query over
// pages with different attributes answers EFI_NO_MAPPING and leaves the output alone, unless the
// model uses MixedRange::Union, which ORs them. Zero lengths, misaligned ranges, non-permission
// bits, empty clears and addresses outside the map are refused.
constexpr EFI_PHYSICAL_ADDRESS kBlock = 0x48000000;

class SimfwMemoryAttributes : public ::testing::Test {
protected:
    void allocate(EFI_MEMORY_TYPE type) {
        EFI_PHYSICAL_ADDRESS at = kBlock;
        ASSERT_EQ(machine.boot_services()->AllocatePages(AllocateAddress, type, 256, &at), EFI_SUCCESS);
    }
    EFI_STATUS get(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64* attributes) {
        return model->protocol()->GetMemoryAttributes(model->protocol(), base, length, attributes);
    }
    EFI_STATUS set(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 attributes) {
        return model->protocol()->SetMemoryAttributes(model->protocol(), base, length, attributes);
    }
    EFI_STATUS clear(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 attributes) {
        return model->protocol()->ClearMemoryAttributes(model->protocol(), base, length, attributes);
    }

    simfw::Machine machine;
    simfw::MemoryAttributeModel* model = &machine.emplace_model<simfw::MemoryAttributeModel>(machine);
};

TEST_F(SimfwMemoryAttributes, InitialAttributesFollowTheMemoryType) {
    allocate(EfiLoaderCode);
    UINT64 a = 0xFF;
    EXPECT_EQ(get(kBlock, 1 * MiB, &a), EFI_SUCCESS);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(get(kBlock + 1 * MiB, 1 * MiB, &a), EFI_SUCCESS);  // free memory next to it
    EXPECT_EQ(a, EFI_MEMORY_XP);
    // Across both: not one mapping.
    a = 0xFF;
    EXPECT_EQ(get(kBlock, 2 * MiB, &a), EFI_NO_MAPPING);
    // The failed query left the output untouched.
    EXPECT_EQ(a, 0xFFu);
}

TEST_F(SimfwMemoryAttributes, SetAndClearChangeExactlyTheirPages) {
    allocate(EfiLoaderCode);
    // This sets pages 1 and 2 (0x1000 to 0x2FFF) to RO|XP, then clears XP on page 2, leaving page
    // 1 at RO|XP and page 2 at RO.
    EXPECT_EQ(set(kBlock + 0x1000, 0x2000, EFI_MEMORY_RO | EFI_MEMORY_XP), EFI_SUCCESS);
    EXPECT_EQ(clear(kBlock + 0x2000, 0x1000, EFI_MEMORY_XP), EFI_SUCCESS);
    EXPECT_EQ(model->page_attributes(kBlock), 0u);
    EXPECT_EQ(model->page_attributes(kBlock + 0x1000), EFI_MEMORY_RO | EFI_MEMORY_XP);
    // 0x2FFF is still inside page 2.
    EXPECT_EQ(model->page_attributes(kBlock + 0x2FFF), EFI_MEMORY_RO);
    EXPECT_EQ(model->page_attributes(kBlock + 0x3000), 0u);
    // Pages 1 and 2 now differ, so the range has no single value.
    EXPECT_EQ(model->range_attributes(kBlock + 0x1000, 0x2000), std::nullopt);
    ASSERT_EQ(model->calls().size(), 2u);
    EXPECT_EQ(model->calls()[0].method, simfw::Service::MemoryAttribute_SetMemoryAttributes);
}

TEST(SimfwMemoryAttributesUnion, MixedRangeAnswersTheUnion) {
    simfw::Machine machine;
    simfw::MemoryAttributeModel model(machine, {.mixed = simfw::MixedRange::Union});
    EFI_PHYSICAL_ADDRESS at = kBlock;
    ASSERT_EQ(machine.boot_services()->AllocatePages(AllocateAddress, EfiLoaderCode, 256, &at), EFI_SUCCESS);
    EFI_MEMORY_ATTRIBUTE_PROTOCOL* p = model.protocol();
    ASSERT_EQ(p->SetMemoryAttributes(p, kBlock, 0x1000, EFI_MEMORY_RO), EFI_SUCCESS);
    UINT64 a = 0;
    EXPECT_EQ(p->GetMemoryAttributes(p, kBlock, 2 * MiB, &a), EFI_SUCCESS);
    // Page 0 is RO and the free memory in the second MiB is XP, so the union is RO|XP.
    EXPECT_EQ(a, EFI_MEMORY_RO | EFI_MEMORY_XP);
}

TEST_F(SimfwMemoryAttributes, RefusesWhatUefiRefuses) {
    allocate(EfiLoaderCode);
    UINT64 a = 0;
    EXPECT_EQ(get(kBlock, 0, &a), EFI_INVALID_PARAMETER);
    EXPECT_EQ(get(kBlock, 0x1000, nullptr), EFI_INVALID_PARAMETER);
    // Bases must be page aligned, lengths whole pages, and attributes only permission bits; a
    // clear of zero bits is refused.
    EXPECT_EQ(set(kBlock + 0x800, 0x1000, EFI_MEMORY_RO), EFI_INVALID_PARAMETER);
    EXPECT_EQ(set(kBlock, 0x1800, EFI_MEMORY_RO), EFI_INVALID_PARAMETER);
    EXPECT_EQ(set(kBlock, 0x1000, EFI_MEMORY_WB), EFI_INVALID_PARAMETER);
    EXPECT_EQ(clear(kBlock, 0x1000, 0), EFI_INVALID_PARAMETER);
    // Outside the memory map.
    EXPECT_EQ(get(0x1000, 0x1000, &a), EFI_UNSUPPORTED);
    EXPECT_EQ(set(0x1000, 0x1000, EFI_MEMORY_XP), EFI_UNSUPPORTED);
    // None of the refused calls changed the block.
    EXPECT_EQ(model->page_attributes(kBlock), 0u);

    // Protocol methods are counted as services, so faults can target them too.
    machine.fail_nth(simfw::Service::MemoryAttribute_ClearMemoryAttributes, 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(clear(kBlock, 0x1000, EFI_MEMORY_XP), EFI_DEVICE_ERROR);
}

}  // namespace
