// Copy and fill go through the firmware while boot services exist and fall
// back to byte loops once the firmware has cleared BootServices.
#include <gtest/gtest.h>

#include <array>

#include "firmware/memory_copy.h"
#include "firmware/system_table.h"
#include "simfw/machine.h"

namespace {

struct LoopCase {
    const char* name;
    int dst_offset;  // destination relative to the source
    uint64_t length;
    std::array<uint8_t, 6> expected;  // buffer afterwards
};

class CopyWithoutBootServices : public ::testing::TestWithParam<LoopCase> {};

TEST_P(CopyWithoutBootServices, HandlesOverlapLikeMemmove) {
    simfw::Machine m;
    firmware_system_table->BootServices = nullptr;  // as after ExitBootServices
    const LoopCase& c = GetParam();
    uint8_t buf[6] = {1, 2, 3, 4, 5, 6};
    // src starts at buf[1] so that an offset of -1 stays inside the buffer.
    uint8_t* src = buf + 1;
    void* result = copy_memory(src + c.dst_offset, src, c.length);
    EXPECT_EQ(result, src + c.dst_offset);
    EXPECT_EQ(std::to_array(buf), c.expected);
    // Restored so later code finds boot services again.
    firmware_system_table->BootServices = m.boot_services();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyWithoutBootServices,
    ::testing::Values(LoopCase{"DestinationOneAbove", 1, 3, {1, 2, 2, 3, 4, 6}},
                      LoopCase{"DestinationBelow", -1, 3, {2, 3, 4, 4, 5, 6}},
                      LoopCase{"SameAddress", 0, 3, {1, 2, 3, 4, 5, 6}},
                      LoopCase{"ZeroLength", 2, 0, {1, 2, 3, 4, 5, 6}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CopyMemory, GoesThroughCopyMemWhileBootServicesExist) {
    simfw::Machine m;
    uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    copy_memory(buf + 2, buf, 5);
    // Copying buf[0..4] to buf[2..6] overlaps, and 1,2,1,2,3,4,5,8 is the memmove result.
    EXPECT_EQ(std::to_array(buf), (std::array<uint8_t, 8>{1, 2, 1, 2, 3, 4, 5, 8}));
    copy_memory(buf, buf + 1, 0);
    EXPECT_EQ(m.calls(simfw::Service::CopyMem), 2u);  // also for length 0
}

TEST(FillMemory, UsesTheLowByteOfTheValueInBothPhases) {
    simfw::Machine m;
    uint8_t buf[6] = {};
    // 0x1FF is cut to its low byte 0xFF.
    EXPECT_EQ(fill_memory(buf + 1, 0x1FF, 4), buf + 1);
    EXPECT_EQ(std::to_array(buf), (std::array<uint8_t, 6>{0, 0xFF, 0xFF, 0xFF, 0xFF, 0}));
    EXPECT_EQ(m.calls(simfw::Service::SetMem), 1u);

    firmware_system_table->BootServices = nullptr;
    // With boot services gone, 0x1A5 fills with 0xA5, and the zero-length fill at buf + 5 writes
    // nothing.
    fill_memory(buf, 0x1A5, 3);
    fill_memory(buf + 5, 0x77, 0);
    EXPECT_EQ(std::to_array(buf), (std::array<uint8_t, 6>{0xA5, 0xA5, 0xA5, 0xFF, 0xFF, 0}));
    firmware_system_table->BootServices = m.boot_services();
    // Still one, because the fills after BootServices was cleared never reached SetMem.
    EXPECT_EQ(m.calls(simfw::Service::SetMem), 1u);
}

}  // namespace
