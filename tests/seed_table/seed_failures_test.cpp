// The seed table's failure roads: allocation, the variable's read and
// deletion, the installation, and variable sizes beyond the table's 32 bits.
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "seed_table/seed_table_fixture.h"
#include "tables/seed_table_size.h"
#include "tables/wipe_bytes.h"

namespace {

using namespace seed_test;
using simfw::Service;

// With an earlier table installed and the first pool allocation refused, publication returns the
// refusal's status, prints the allocation warning then the retaining one, and leaves the earlier
// table as the published one.
TEST_F(SeedTableTest, AllocationFailureWarnsAndRetainsAnEarlierTable) {
    simfw::RngModel rng(m);
    store_variable(pattern(16, 1));
    void* earlier = simfw::install_earlier_seed_table(m, pattern(8, 2));
    m.fail_nth(Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
    // The snapshot is taken after the earlier table exists, so equal holdings at the end mean
    // nothing new is held and the earlier table was not freed.
    const simfw::Holdings before = m.holdings();

    EXPECT_EQ(efi_publish_seed_table(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(m.console_text(), kAllocationWarning + kRetainingWarning);
    EXPECT_EQ(published(), earlier);
    EXPECT_TRUE(variable_stored()) << "nothing was read";
    // The RNG model recorded no call: the refused allocation stops the sequence before the
    // protocol is asked.
    EXPECT_TRUE(rng.calls().empty());
    EXPECT_EQ(m.holdings(), before);
}

// Without an earlier table the same refusal gives only the allocation warning, never the retaining
// one.
TEST_F(SeedTableTest, AllocationFailureWithoutEarlierTableWarnsOnce) {
    simfw::RngModel rng(m);
    m.fail_nth(Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(efi_publish_seed_table(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(m.console_text(), kAllocationWarning);
}

// Any earlier table counts for the retaining warning, also one too long
// to be merged.
TEST_F(SeedTableTest, RetainingWarningForAnEarlierTableOfAnyLength) {
    simfw::RngModel rng(m);
    // The earlier table declares 600 seed bytes while carrying 8 of pattern; with the first GetRNG
    // call failing, EFI_DEVICE_ERROR is returned and the retaining warning still follows the seed
    // warning.
    simfw::install_earlier_seed_table(m, 600, pattern(8, 2));
    m.fail_nth(Service::Rng_GetRNG, 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(efi_publish_seed_table(), EFI_DEVICE_ERROR);
    EXPECT_EQ(m.console_text(), kSeedWarning + kRetainingWarning);
}

// The variable is used only once it is gone from the store; its room in
// the table reads zero otherwise.
struct VariableFault {
    const char* name;
    // Whether an RNG protocol model is installed, which lets the table be published from its 32
    // bytes alone.
    bool protocol;
    // Applied to the machine after the 64-byte variable is stored.
    std::function<void(simfw::Machine&)> fault;
    EFI_STATUS status;  // of the publication
    bool stays;         // the variable is still stored afterwards
};

// The store keeps the variable read-only: SetVariable answers EFI_WRITE_PROTECTED.
void refuse_deletion(simfw::Machine& m) {
    // Stores the same 64-byte variable again with the same attributes, passing true as the last
    // argument to make it read-only.
    m.set_variable(u"RandomSeed", HALVO_EFI_SEED_TABLE_GUID, kVariableAttributes, pattern(64, 0x80), true);
}

void PrintTo(const VariableFault& c, std::ostream* os) { *os << c.name; }

class SeedVariableFaults : public SeedTableTest, public testing::WithParamInterface<VariableFault> {};

// With a protocol the table is published holding only the protocol's 32 bytes and the 64 bytes
// after them read zero; without one nothing is published and the single freed block must be wiped.
TEST_P(SeedVariableFaults, LeaveTheVariableOutWiped) {
    const VariableFault& c = GetParam();
    std::optional<simfw::RngModel> rng;
    if (c.protocol) rng.emplace(m);
    store_variable(pattern(64, 0x80));
    c.fault(m);

    EXPECT_EQ(efi_publish_seed_table(), c.status);
    EXPECT_EQ(variable_stored(), c.stays);
    if (c.protocol) {
        ASSERT_NE(published(), nullptr);
        EXPECT_EQ(published()->seed_length, 32u);
        EXPECT_TRUE(all_zero(published()->seed_bytes + 32, 64)) << "the variable's room";
        EXPECT_EQ(m.console_text(), "");
    } else {
        EXPECT_EQ(published(), nullptr);
        // Without a protocol the table made for the variable is dropped: exactly one pool block is
        // freed, sized 4 length bytes plus 64 variable bytes, and every byte of it must be zero.
        ASSERT_EQ(m.freed_pool().size(), 1u);
        const Bytes& dropped = m.freed_pool()[0].contents;
        EXPECT_EQ(dropped.size(), 4u + 64u);
        EXPECT_TRUE(all_zero(dropped.data(), dropped.size()));
        EXPECT_EQ(m.console_text(), kSeedWarning);
    }
}

// In the read faults the first GetVariable call, the size probe, succeeds and the second, the
// read, fails; every fault keeps the variable stored, and only without a protocol does the fault's
// status come back.
INSTANTIATE_TEST_SUITE_P(
    Roads, SeedVariableFaults,
    testing::Values(
        VariableFault{"DeletionRefusedWithProtocol", true, refuse_deletion, EFI_SUCCESS, true},
        VariableFault{"DeletionRefusedAlone", false, refuse_deletion, EFI_WRITE_PROTECTED, true},
        VariableFault{"DeletionFailsWithProtocol", true,
                      [](simfw::Machine& m) { m.fail_nth(Service::SetVariable, 1, EFI_DEVICE_ERROR); }, EFI_SUCCESS,
                      true},
        VariableFault{"ReadFailsWithProtocol", true,
                      [](simfw::Machine& m) { m.fail_nth(Service::GetVariable, 2, EFI_DEVICE_ERROR); }, EFI_SUCCESS,
                      true},
        VariableFault{"ReadFailsAlone", false,
                      [](simfw::Machine& m) { m.fail_nth(Service::GetVariable, 2, EFI_DEVICE_ERROR); },
                      EFI_DEVICE_ERROR, true}),
    [](const testing::TestParamInfo<VariableFault>& info) { return std::string(info.param.name); });

// The protocol's first call is scripted to fail after writing 32 bytes; the stored 8-byte variable
// still makes publication succeed, and whatever the failed call left past those 8 bytes must be
// zeroed.
TEST_F(SeedTableTest, BytesOfAFailedProtocolCallAreWipedUnderTheVariable) {
    simfw::RngModel rng(m);
    rng.script_failure(EFI_DEVICE_ERROR, pattern(32, 0x40));
    store_variable(pattern(8, 0x80));
    ASSERT_EQ(efi_publish_seed_table(), EFI_SUCCESS);
    EXPECT_EQ(published_seed(), pattern(8, 0x80));
    EXPECT_TRUE(all_zero(published()->seed_bytes + 8, 24)) << "what the failed call wrote past the variable";
}

// A 116-byte table is built from 32 protocol, 64 variable and 16 earlier bytes; its installation
// fails, so it is wiped and freed while the earlier table stays published with its bytes intact.
TEST_F(SeedTableTest, InstallationFailureWipesAndFreesTheTableAndKeepsTheEarlierOne) {
    simfw::RngModel rng(m);
    store_variable(pattern(64, 0x80));
    const Bytes earlier_bytes = pattern(16, 0xc0);
    void* earlier = simfw::install_earlier_seed_table(m, earlier_bytes);
    m.fail_nth(Service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES);
    const simfw::Holdings before = m.holdings();

    EXPECT_EQ(efi_publish_seed_table(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(m.console_text(), kSeedWarning + kRetainingWarning);
    EXPECT_EQ(published(), earlier);
    EXPECT_EQ(Bytes(published()->seed_bytes, published()->seed_bytes + 16), earlier_bytes);
    EXPECT_FALSE(variable_stored()) << "read and deleted before the installation failed: lost";
    ASSERT_EQ(m.freed_pool().size(), 1u);
    // 116 is the 4-byte length word plus 32 + 64 + 16 seed bytes.
    EXPECT_EQ(m.freed_pool()[0].contents.size(), 116u);
    EXPECT_TRUE(all_zero(m.freed_pool()[0].contents.data(), 116));
    EXPECT_EQ(m.holdings(), before);
}

// A variable whose size does not fit the table's 32-bit sum is never read:
// the request is for a size no allocator grants, so GetVariable is never
// told a size larger than the buffer behind it.
class SeedVariableBeyond32Bits : public SeedTableTest, public testing::WithParamInterface<UINT64> {};

// The variable reports the parameter as its size while holding 16 bytes; only the size probe
// reaches GetVariable, the allocation is refused with the allocation warning, and the variable and
// holdings are left as they were.
TEST_P(SeedVariableBeyond32Bits, IsNeverRead) {
    simfw::RngModel rng(m);
    m.set_variable(u"RandomSeed", HALVO_EFI_SEED_TABLE_GUID,
                   simfw::Variable{kVariableAttributes, pattern(16, 1), false, GetParam()});
    const simfw::Holdings before = m.holdings();

    EXPECT_EQ(efi_publish_seed_table(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(m.console_text(), kAllocationWarning);
    EXPECT_EQ(m.calls(Service::GetVariable), 1u) << "only the size probe";
    EXPECT_TRUE(variable_stored());
    EXPECT_EQ(m.holdings(), before);
}

// Each size, with the 32 protocol bytes added, either turns the signed 32-bit sum negative or
// carries it past 32 bits; the allocation-size cases below give a request of at least
// 0xffffffff80000004 bytes for every one.
INSTANTIATE_TEST_SUITE_P(Sizes, SeedVariableBeyond32Bits,
                         testing::Values(UINT64{0x80000000} - 32, UINT64{0xfffffffc} - 32, UINT64{0xffffffff},
                                         UINT64{0x100000000}, UINT64{0x100000008}, ~UINT64{0}));

// One set of inputs to seed_table_allocation_size and the byte count it must return.
struct SizeCase {
    uint32_t rng_share;
    UINTN var_size;
    uint32_t prev_len;
    UINTN expected;
};

// The cases expect the three lengths summed as a signed 32-bit value, widened with its sign and
// then increased by the 4-byte length word, saturating to the largest UINTN when that addition
// wraps or any input or the 32-bit sum goes past 32 bits; 32 + (0x80000000 - 32) gives 0x80000000,
// read as -2^31, which becomes 0xffffffff80000004.
TEST(SeedTableAllocationSize, SumsSignedIn32BitsAndSaturates) {
    constexpr UINTN kLargest = ~UINTN{0};
    const SizeCase cases[] = {
        {32, 64, 16, 116},
        {0, 0, 512, 516},
        {32, 0x7fffffff - 32, 0, 0x80000003},
        // From 2^31 the signed sum turns negative and widens with its sign.
        {32, 0x80000000 - 32, 0, 0xffffffff80000004},
        {0, 0xfffffffb, 0, 0xffffffffffffffff},  // -5 + 4 = -1
        {0, 0xfffffffc, 0, kLargest},            // -4 + 4 overflows: saturated
        {32, 0xffffffff - 32, 0, kLargest},
        // Beyond 32 bits: the largest size, never a cut-down one.
        {32, 0xffffffff - 31, 0, kLargest},
        {0, 0x100000000, 0, kLargest},
        {32, 0x100000010, 512, kLargest},
        {32, kLargest, 512, kLargest},
    };
    // A failing case prints its three inputs in hex.
    for (const SizeCase& c : cases)
        EXPECT_EQ(seed_table_allocation_size(c.rng_share, c.var_size, c.prev_len), c.expected)
            << std::hex << c.rng_share << " + " << c.var_size << " + " << c.prev_len;
}

// wipe_bytes must go through exactly one SetMem call and zero only the 32 bytes from offset 8,
// leaving the 8 bytes on each side unchanged.
TEST_F(SeedTableTest, WipeBytesZeroesExactlyTheRangeThroughTheFirmware) {
    const Bytes original = pattern(48, 1);
    Bytes buffer = original;
    const unsigned set_mem_before = m.calls(Service::SetMem);
    wipe_bytes(buffer.data() + 8, 32);
    EXPECT_EQ(m.calls(Service::SetMem), set_mem_before + 1);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8), Bytes(original.begin(), original.begin() + 8));
    EXPECT_TRUE(all_zero(buffer.data() + 8, 32));
    EXPECT_EQ(Bytes(buffer.begin() + 40, buffer.end()), Bytes(original.begin() + 40, original.end()));
}

}  // namespace
