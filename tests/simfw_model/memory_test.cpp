// The model's memory rules: allocation, freeing, the map and its key, pool.
#include <gtest/gtest-spi.h>

#include "simfw/machine.h"

namespace {

using simfw::MiB;

// A small machine: one free range, with a firmware-owned page in the middle.
simfw::MachineSpec small_spec() {
    return simfw::MachineSpec{}
        .ram(0x40000000, 1 * MiB)
        .region(EfiBootServicesCode, 0x40100000, 4096)
        .ram(0x40101000, 1 * MiB - 4096);
}

// Reads the map the way a loader must: a probe with a null buffer reports the needed size, then a
// second call fills a buffer of that size. Entries are copied out at the reported stride rather
// than at sizeof, so only the leading C struct of each entry is kept and any padding is dropped.
std::vector<EFI_MEMORY_DESCRIPTOR> read_map(EFI_BOOT_SERVICES* bs, UINTN* key, UINTN* stride) {
    UINTN size = 0;
    UINT32 version = 0;
    // Size starts at zero, so this call can only report BUFFER_TOO_SMALL along with the size it
    // needs.
    EXPECT_EQ(bs->GetMemoryMap(&size, nullptr, key, stride, &version), EFI_BUFFER_TOO_SMALL);
    std::vector<uint8_t> buffer(size);
    EXPECT_EQ(bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data()), key, stride, &version),
              EFI_SUCCESS);
    EXPECT_EQ(version, EFI_MEMORY_DESCRIPTOR_VERSION);
    std::vector<EFI_MEMORY_DESCRIPTOR> out;
    // Steps by the firmware's stride, because entries may be wider than EFI_MEMORY_DESCRIPTOR.
    for (UINTN off = 0; off < size; off += *stride)
        out.push_back(*reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data() + off));
    return out;
}

TEST(SimfwMemory, AllocationSplitsAndFreeMergesWithNewKeys) {
    simfw::Machine m(small_spec());
    EFI_BOOT_SERVICES* bs = m.system_table()->BootServices;
    UINTN key0 = 0, stride = 0;
    // small_spec yields three entries: the lower RAM range, the firmware page and the upper RAM
    // range.
    ASSERT_EQ(read_map(bs, &key0, &stride).size(), 3u);
    // The default stride is 48, wider than the 40-byte C struct, so a reader that steps by sizeof
    // would go wrong.
    EXPECT_EQ(stride, 48u);

    // Highest fit: the top 2 pages of the upper free range.
    EFI_PHYSICAL_ADDRESS a = 0;
    // The upper range ends at 0x40200000, so two pages taken from its top start at 0x401FE000.
    ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 2, &a), EFI_SUCCESS);
    EXPECT_EQ(a, 0x40200000u - 2 * 4096);
    UINTN key1 = 0;
    auto map = read_map(bs, &key1, &stride);
    // Any change to the map must produce a new key.
    EXPECT_NE(key1, key0);
    // Splitting the upper range leaves a free part below and the LoaderData entry above it;
    // entries stay sorted by address, so the new one is last at index 3.
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(map[3].Type, EfiLoaderData);
    EXPECT_EQ(map[3].PhysicalStart, a);
    EXPECT_EQ(map[3].NumberOfPages, 2u);

    // A hole in the middle of the lower range: split into three.
    EFI_PHYSICAL_ADDRESS b = 0x40080000;
    // 0x40080000 lies inside the lower range, so that range becomes free, LoaderCode, free, and
    // the count goes from 4 to 6.
    ASSERT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderCode, 1, &b), EFI_SUCCESS);
    EXPECT_EQ(m.memory_map().size(), 6u);
    EXPECT_EQ(m.pages_allocated(EfiLoaderData), 2u);
    EXPECT_EQ(m.pages_allocated(EfiLoaderCode), 1u);

    // Freeing half an allocation is allowed; the rest stays held.
    const UINTN key2 = m.map_key();
    // Freeing only the lower of the two pages still changes the key and leaves one LoaderData page
    // counted.
    ASSERT_EQ(bs->FreePages(a, 1), EFI_SUCCESS);
    EXPECT_NE(m.map_key(), key2);
    EXPECT_EQ(m.pages_allocated(EfiLoaderData), 1u);
    ASSERT_EQ(bs->FreePages(a + 4096, 1), EFI_SUCCESS);
    ASSERT_EQ(bs->FreePages(b, 1), EFI_SUCCESS);
    // Once every allocation is freed, neighbouring free entries are merged and the map is back to
    // its original three.
    EXPECT_EQ(m.memory_map().size(), 3u);  // merged back
    // With an empty baseline this is true only if nothing the test allocated is still held.
    EXPECT_TRUE(m.nothing_held_beyond({}));

    // Freed twice, firmware-owned, unaligned, zero pages.
    EXPECT_EQ(bs->FreePages(b, 1), EFI_NOT_FOUND);
    EXPECT_EQ(bs->FreePages(0x40100000, 1), EFI_NOT_FOUND);
    EXPECT_EQ(bs->FreePages(b + 1, 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->FreePages(b, 0), EFI_INVALID_PARAMETER);
}

TEST(SimfwMemory, AllocationRulesAndLimits) {
    simfw::Machine m(small_spec());
    EFI_BOOT_SERVICES* bs = m.system_table()->BootServices;
    // AllocateMaxAddress: the last byte is at or below the limit, even an
    // unaligned one, and the free range below the firmware page is chosen.
    EFI_PHYSICAL_ADDRESS at = 0x40100fff;
    // The last byte of the allocation must be at or below the limit. The upper range starts at
    // 0x40101000, which is above 0x40100fff, so only the lower range fits. Its top four pages
    // start at 0x40100000 - 0x4000 = 0x400FC000.
    ASSERT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiLoaderData, 4, &at), EFI_SUCCESS);
    EXPECT_EQ(at, 0x40100000u - 4 * 4096);
    // Three pages from 0x40101000 would end at byte 0x40103fff, one byte past the limit, so the
    // search drops to the lower range.
    at = 0x40103ffe;  // not enough room above 0x40101000 below this limit
    ASSERT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiLoaderData, 3, &at), EFI_SUCCESS);
    // The top of the lower range is taken already, so the block ends at 0x400FC000 and starts at
    // 0x400F9000.
    EXPECT_EQ(at, 0x400fc000u - 3 * 4096);  // below the first allocation
    at = 0x3fffffff;
    // The limit is below all RAM. A failed call must leave the caller's address as it was.
    EXPECT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiLoaderData, 1, &at), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(at, 0x3fffffffu);  // untouched

    EFI_PHYSICAL_ADDRESS fixed = 0x400ff000;  // spans into the firmware page
    // Two pages from 0x400ff000 reach 0x40101000 and so cover the firmware page; AllocateAddress
    // reports that as NOT_FOUND.
    EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 2, &fixed), EFI_NOT_FOUND);
    fixed = 0x40000800;
    // An unaligned fixed address is NOT_FOUND here, whereas FreePages reports the same case as
    // INVALID_PARAMETER.
    EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 1, &fixed), EFI_NOT_FOUND);
    // 1000 pages is about 4 MB, more than the 2 MiB of RAM the machine has.
    EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 1000, &fixed), EFI_OUT_OF_RESOURCES);
    // These calls are refused as INVALID_PARAMETER: ConventionalMemory as the requested type, type
    // 0x20, allocate type 3, and a null address pointer.
    EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiConventionalMemory, 1, &fixed), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, static_cast<EFI_MEMORY_TYPE>(0x20), 1, &fixed),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->AllocatePages(static_cast<EFI_ALLOCATE_TYPE>(3), EfiLoaderData, 1, &fixed), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, nullptr), EFI_INVALID_PARAMETER);
    // OEM types are fine, and the pages are usable memory.
    ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, static_cast<EFI_MEMORY_TYPE>(0x80000001), 1, &fixed), EFI_SUCCESS);
    *reinterpret_cast<volatile uint64_t*>(fixed) = 42;
    // pages_allocated counts by the raw type value, so OEM types are tracked as well.
    EXPECT_EQ(m.pages_allocated(0x80000001), 1u);
}

// The AnyPages request skips the range marked EFI_MEMORY_SP and falls below 0x60000000, even
// though placement is highest-first. An explicit AllocateAddress into that range succeeds, and the
// resulting descriptor keeps the SP attribute.
TEST(SimfwMemory, SpecificPurposeMemoryIsLeftAloneUnlessAskedFor) {
    auto spec = simfw::MachineSpec{}
                    .ram(0x40000000, 64 * 4096)
                    .ram(0x60000000, 64 * 4096, simfw::kRamAttributes | EFI_MEMORY_SP);
    simfw::Machine m(spec);
    EFI_BOOT_SERVICES* bs = m.system_table()->BootServices;
    EFI_PHYSICAL_ADDRESS at = 0;
    ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &at), EFI_SUCCESS);
    EXPECT_LT(at, 0x60000000u);
    at = 0x60000000;
    ASSERT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 1, &at), EFI_SUCCESS);
    EXPECT_EQ(m.descriptor_at(at)->Attribute & EFI_MEMORY_SP, EFI_MEMORY_SP);
}

TEST(SimfwMemory, GetMemoryMapSizesAndStride) {
    auto spec = simfw::MachineSpec::qemu_virt();
    // Overrides the stride the firmware reports, so every offset in this test is a multiple of 64.
    spec.descriptor_size = 64;
    simfw::Machine m(spec);
    EFI_BOOT_SERVICES* bs = m.system_table()->BootServices;
    const size_t count = m.memory_map().size();
    // One byte short of the full map: the call must fail and report exactly 64 * count.
    UINTN size = 64 * count - 1, key = 0, stride = 0;
    UINT32 version = 0;
    // The buffer is filled with 0xCC, so any padding the firmware fails to clear shows up.
    std::vector<uint8_t> buffer(64 * count + 64, 0xCC);
    auto* map = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data());
    EXPECT_EQ(bs->GetMemoryMap(&size, map, &key, &stride, &version), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 64 * count);
    EXPECT_EQ(stride, 64u);
    // A null size pointer is refused. A null buffer is refused too once the size claims there is
    // room for the map.
    EXPECT_EQ(bs->GetMemoryMap(nullptr, map, &key, &stride, &version), EFI_INVALID_PARAMETER);
    size = buffer.size();
    EXPECT_EQ(bs->GetMemoryMap(&size, nullptr, &key, &stride, &version), EFI_INVALID_PARAMETER);
    ASSERT_EQ(bs->GetMemoryMap(&size, map, &key, &stride, &version), EFI_SUCCESS);
    EXPECT_EQ(size, 64 * count);
    EXPECT_EQ(key, m.map_key());
    // The UART is there as runtime MMIO, at the firmware's stride.
    bool uart = false;
    for (size_t i = 0; i < count; i++) {
        auto* d = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data() + 64 * i);
        if (d->PhysicalStart == simfw::virt::kUartBase) {
            uart = d->Type == EfiMemoryMappedIO && (d->Attribute & EFI_MEMORY_RUNTIME);
        }
        // Byte 40 is the first byte past the C struct in a 64-byte entry; it must have been zeroed
        // over the 0xCC fill.
        EXPECT_EQ(buffer[64 * i + 40], 0);  // padding past the C struct
    }
    EXPECT_TRUE(uart);
    // The UART is listed in the map but has no host memory behind it. The RAM is backed up to 16
    // MiB short of 1 GiB, and the last page of the first GiB is not backed.
    EXPECT_FALSE(m.is_backed(simfw::virt::kUartBase));
    EXPECT_TRUE(m.is_backed(simfw::virt::kRamBase, 1 * simfw::GiB - 16 * MiB));
    EXPECT_FALSE(m.is_backed(simfw::virt::kRamBase + 1 * simfw::GiB - 4096));  // see qemu_virt
}

TEST(SimfwMemory, MapGrowsBetweenProbeAndRead) {
    simfw::Machine m;
    EFI_BOOT_SERVICES* bs = m.system_table()->BootServices;
    // The hook set for the GetMemoryMap call numbered 2 adds 33 descriptors, so the read sees a
    // larger map than the probe did.
    m.on_call(simfw::Service::GetMemoryMap, 2, [&] { m.add_map_descriptors(33); });
    UINTN size = 0, key = 0, stride = 0;
    UINT32 version = 0;
    ASSERT_EQ(bs->GetMemoryMap(&size, nullptr, &key, &stride, &version), EFI_BUFFER_TOO_SMALL);
    const UINTN probed = size;
    // Slack for 32 more entries is one short of the 33 the hook adds, so the read still fails and
    // reports the grown size.
    size += 32 * stride;  // slack for 32 more: not enough
    std::vector<uint8_t> buffer(size);
    EXPECT_EQ(bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data()), &key, &stride,
                               &version),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, probed + 33 * stride);
    // The added descriptors don't count against the test's holdings.
    EXPECT_TRUE(m.nothing_held_beyond({}));  // the firmware's own pages
}

// None of these can be backed: RAM at address 0, a range at 2^56, and a region given
// Backing::None. All four still appear in the map. Placement still prefers the highest range, so
// the page comes from the top of the 2^56 range even though it has no host memory behind it.
TEST(SimfwMemory, RegionsThatCannotBeBackedStayInTheMap) {
    auto spec = simfw::MachineSpec{}
                    .ram(0, 16 * MiB)
                    .ram(0x40000000, 16 * MiB)
                    .ram(0x100000000000000ULL, 1 * simfw::GiB)  // 2^56: beyond any user range
                    .region(EfiConventionalMemory, 0x50000000, 1 * MiB, simfw::kRamAttributes, simfw::Backing::None);
    simfw::Machine m(spec);
    EXPECT_EQ(m.memory_map().size(), 4u);
    EXPECT_FALSE(m.is_backed(0));
    EXPECT_TRUE(m.is_backed(0x40000000, 16 * MiB));
    EXPECT_FALSE(m.is_backed(0x100000000000000ULL));
    EXPECT_FALSE(m.is_backed(0x50000000));
    EFI_PHYSICAL_ADDRESS at = 0;
    ASSERT_EQ(m.system_table()->BootServices->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &at), EFI_SUCCESS);
    EXPECT_EQ(at, 0x100000000000000ULL + 1 * simfw::GiB - 4096);  // placement only
}

TEST(SimfwPool, AccountedPerTypeAndUnknownFreesFail) {
    simfw::Machine m;
    EFI_BOOT_SERVICES* bs = m.system_table()->BootServices;
    // A snapshot of what the machine holds before the test, so the final comparison ignores the
    // firmware's own blocks.
    const simfw::Holdings before = m.holdings();
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 13, &a), EFI_SUCCESS);
    ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 100, &b), EFI_SUCCESS);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    EXPECT_EQ(m.pool_blocks(EfiLoaderData), 1u);
    // Pool bytes are counted as requested (13), not rounded up to the block's alignment.
    EXPECT_EQ(m.pool_bytes(EfiLoaderData), 13u);
    EXPECT_EQ(m.pool_bytes(EfiBootServicesData), 100u);
    EXPECT_FALSE(m.nothing_held_beyond(before));
    // The call is refused, and a still points at the 13-byte block, which is freed next.
    EXPECT_EQ(bs->AllocatePool(EfiConventionalMemory, 8, &a), EFI_INVALID_PARAMETER);

    ASSERT_EQ(bs->FreePool(a), EFI_SUCCESS);
    EFI_STATUS status = EFI_SUCCESS;
    // A second free is reported as a non-fatal test failure carrying this message, and it also
    // returns INVALID_PARAMETER.
    EXPECT_NONFATAL_FAILURE(status = bs->FreePool(a), "not a live pool block");
    EXPECT_EQ(status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->FreePool(nullptr), EFI_INVALID_PARAMETER);
    ASSERT_EQ(bs->FreePool(b), EFI_SUCCESS);
    // After both frees, the holdings match the snapshot exactly.
    EXPECT_EQ(m.holdings(), before);
}

}  // namespace
