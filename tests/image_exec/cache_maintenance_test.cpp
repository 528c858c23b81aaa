// Making the new kernel visible to instruction fetch: the data-cache clean
// over the code part only where the processor needs it, completed by a
// barrier; then the instruction-cache invalidate and the barriers, always.
#include <gtest/gtest.h>

#include <string>

#include "boot/boot_test_state.h"
#include "boot/image_exec.h"
#include "simfw/machine.h"

namespace {

constexpr uint64_t kBase = 0x48000000;
constexpr uint32_t kSize = 0x033C0000;

uint64_t ctr(bool idc, unsigned dminline) { return (idc ? kCtrIdc : 0) | uint64_t{dminline} << 16; }
uint64_t clidr(unsigned louis, unsigned loc, unsigned louu) {
    return uint64_t{louis} << 21 | uint64_t{loc} << 24 | uint64_t{louu} << 27;
}

struct CacheCase {
    const char* name;
    uint64_t ctr_el0;
    uint64_t clidr_el1;
    uint32_t code_bytes;
    uint64_t cleans;
    uint64_t last_clean;  // offset from the base
};

class CacheMaintenance : public BootStateTest, public ::testing::WithParamInterface<CacheCase> {};

TEST_P(CacheMaintenance, CleansWhereNeededThenInvalidatesAndSynchronises) {
    const CacheCase& c = GetParam();
    simfw::Machine m;
    host_cpu_reset(c.ctr_el0, c.clidr_el1);
    image_code_bytes = c.code_bytes;

    efi_make_image_executable(kBase, kSize);

    EXPECT_EQ(host_cpu.dc_civac_count, c.cleans);
    if (c.cleans) {
        EXPECT_EQ(host_cpu.dc_civac_first, kBase);
        EXPECT_EQ(host_cpu.dc_civac_last, kBase + c.last_clean);
    }
    EXPECT_EQ(host_cpu.ic_ialluis_count, 1u);
    EXPECT_EQ(host_cpu.isb_count, 1u);
    // Clean, barrier, invalidate, barrier, synchronise: the invalidate may
    // not overtake the clean.
    EXPECT_EQ(std::string(host_cpu.trace, host_cpu.trace_len), c.cleans ? "dbibs" : "ibs");
    // Without a memory-attribute protocol nothing more happens, silently.
    EXPECT_EQ(m.console_text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CacheMaintenance,
    ::testing::Values(
        CacheCase{"IdcSet", ctr(true, 4), clidr(1, 2, 1), 0x01CB0000, 0, 0},
        CacheCase{"LevelOfCoherenceZero", ctr(false, 4), clidr(1, 0, 1), 0x01CB0000, 0, 0},
        CacheCase{"BothUnificationLevelsZero", ctr(false, 4), clidr(0, 2, 0), 0x01CB0000, 0, 0},
        // 0x01CB0000 / 64 lines, the last one 64 bytes before the code's end.
        CacheCase{"UniprocessorLevelZeroOnly", ctr(false, 4), clidr(1, 2, 0), 0x01CB0000, 470016, 0x01CAFFC0},
        CacheCase{"InnerShareableLevelZeroOnly", ctr(false, 4), clidr(0, 2, 1), 0x01CB0000, 470016, 0x01CAFFC0},
        CacheCase{"ThirtyTwoByteLines", ctr(false, 3), clidr(1, 1, 1), 0x10000, 2048, 0xFFE0},
        // At least one line, however short the code.
        CacheCase{"CodeShorterThanALine", ctr(false, 4), clidr(1, 1, 1), 32, 1, 0},
        CacheCase{"NoCode", ctr(false, 4), clidr(1, 1, 1), 0, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
