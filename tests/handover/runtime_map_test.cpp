// Virtual addresses of the runtime regions: packed from 512 MiB, keeping each
// region's offset in its 64 KiB granule and 2 MiB alignment for large
// 2 MiB-aligned regions; copies go to the runtime map.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "handover/handover_harness.h"
#include "handover/runtime_map.h"

namespace {

using handover_test::StubStateTest;

constexpr uint64_t kNotSet = 0x5a5a5a5a5a5a5a5aULL;

struct Region {
    uint64_t physical;
    uint64_t pages;
    bool runtime;
};

// A firmware-style map at a given stride; bytes past the descriptor are
// filled with a pattern, which the runtime map must carry along.
struct MapBuffer {
    MapBuffer(const std::vector<Region>& regions, uint64_t stride) : stride(stride), bytes(regions.size() * stride, 0xC3) {
        for (size_t i = 0; i < regions.size(); i++) {
            EFI_MEMORY_DESCRIPTOR d = {regions[i].runtime ? EfiRuntimeServicesData : EfiConventionalMemory, 0,
                                       regions[i].physical, kNotSet, regions[i].pages,
                                       regions[i].runtime ? EFI_MEMORY_RUNTIME | EFI_MEMORY_WB : EFI_MEMORY_WB};
            std::memcpy(&bytes[i * stride], &d, sizeof d);
        }
    }
    EFI_MEMORY_DESCRIPTOR* first() { return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(bytes.data()); }
    EFI_MEMORY_DESCRIPTOR at(size_t i) const {
        EFI_MEMORY_DESCRIPTOR d;
        std::memcpy(&d, &bytes[i * stride], sizeof d);
        return d;
    }
    uint64_t stride;
    std::vector<uint8_t> bytes;
};

const std::vector<Region> kExample = {
    {0x80000000, 1024, true}, {0x8f003000, 3, true}, {0x90000000, 16, true},
    {0x91000000, 256, false}, {0x92200000, 512, true},
};

class RuntimeMapStride : public StubStateTest, public testing::WithParamInterface<uint64_t> {};

TEST_P(RuntimeMapStride, PacksRegionsFrom512MiB) {
    MapBuffer map(kExample, GetParam());
    std::vector<uint8_t> runtime(map.bytes.size(), 0);
    int32_t count = -1;
    build_runtime_map(map.first(), map.bytes.size(), map.stride, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(runtime.data()),
                      &count);

    EXPECT_EQ(map.at(0).VirtualStart, 0x20000000u);
    EXPECT_EQ(map.at(1).VirtualStart, 0x20403000u);
    EXPECT_EQ(map.at(2).VirtualStart, 0x20410000u);
    EXPECT_EQ(map.at(3).VirtualStart, kNotSet) << "a non-runtime descriptor is left alone";
    EXPECT_EQ(map.at(4).VirtualStart, 0x20600000u);
    ASSERT_EQ(count, 4);
    // The runtime map holds whole copies, descriptor tails included, in map order.
    const size_t sources[] = {0, 1, 2, 4};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(std::memcmp(&runtime[i * map.stride], &map.bytes[sources[i] * map.stride], map.stride), 0)
            << "runtime map entry " << i;
    }
    EXPECT_TRUE(std::all_of(runtime.begin() + 4 * map.stride, runtime.end(), [](uint8_t b) { return b == 0; }))
        << "nothing written past the fourth entry";
}

INSTANTIATE_TEST_SUITE_P(DescriptorSizes, RuntimeMapStride, testing::Values(40, 48, 64));

// The cursor ends where the last region ends: a region after the example
// lands at 0x20800000 (64 KiB aligned) plus its granule offset.
TEST_F(StubStateTest, CursorContinuesAfterTheLastRegion) {
    std::vector<Region> regions = kExample;
    regions.push_back({0x93001000, 1, true});
    MapBuffer map(regions, 48);
    std::vector<uint8_t> runtime(map.bytes.size());
    int32_t count = 0;
    build_runtime_map(map.first(), map.bytes.size(), 48, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(runtime.data()),
                      &count);
    EXPECT_EQ(map.at(5).VirtualStart, 0x20801000u);
    EXPECT_EQ(count, 5);
}

// A 2 MiB-aligned region smaller than 2 MiB, and a large region that is not
// 2 MiB aligned, both take 64 KiB alignment only.
TEST_F(StubStateTest, TwoMiBAlignmentNeedsBothSizeAndPlacement) {
    MapBuffer map({{0x80001000, 1, true}, {0x80200000, 511, true}, {0x80410000, 1024, true}}, 48);
    std::vector<uint8_t> runtime(map.bytes.size());
    int32_t count = 0;
    build_runtime_map(map.first(), map.bytes.size(), 48, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(runtime.data()),
                      &count);
    EXPECT_EQ(map.at(0).VirtualStart, 0x20001000u);
    EXPECT_EQ(map.at(1).VirtualStart, 0x20010000u);
    EXPECT_EQ(map.at(2).VirtualStart, 0x20210000u);
}

TEST_F(StubStateTest, WithoutVirtualMappingRuntimeRegionsKeepTheirPhysicalAddress) {
    stub_option_flags.novamap = 1;
    MapBuffer map(kExample, 48);
    int32_t count = -1;
    // No runtime map exists in this mode: nothing may be written through it.
    build_runtime_map(map.first(), map.bytes.size(), 48, nullptr, &count);
    EXPECT_EQ(count, 0);
    for (size_t i = 0; i < kExample.size(); i++)
        EXPECT_EQ(map.at(i).VirtualStart, kExample[i].runtime ? kExample[i].physical : kNotSet) << i;
}

TEST_F(StubStateTest, CountRestartsOnEveryRun) {
    MapBuffer map(kExample, 48);
    std::vector<uint8_t> runtime(map.bytes.size());
    int32_t count = 0;
    auto* out = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(runtime.data());
    build_runtime_map(map.first(), map.bytes.size(), 48, out, &count);
    build_runtime_map(map.first(), map.bytes.size(), 48, out, &count);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(map.at(0).VirtualStart, 0x20000000u);
    EXPECT_EQ(map.at(4).VirtualStart, 0x20600000u);
}

}  // namespace
