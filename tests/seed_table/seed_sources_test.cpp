// Which sources end up in the seed table, in which order, in how much
// memory, with which messages; and what becomes of the variable and of an
// earlier stage's table on each road.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "seed_table/seed_table_fixture.h"

namespace {

using namespace seed_test;
using simfw::Service;

// How the RNG protocol is offered: not at all, with the raw algorithm, with an empty algorithm
// list, or with its first call scripted to fail after writing 32 bytes.
enum class Rng { None, Raw, DefaultOnly, RawFails };

struct SeedCase {
    const char* name;
    Rng rng;
    size_t variable;                       // bytes of "RandomSeed"; 0: no variable
    std::optional<UINT32> earlier_length;  // an earlier table with that many seed bytes
    // Outcome.
    EFI_STATUS status;
    UINTN allocated;         // bytes of the table's allocation; 0: none made
    std::string seed_parts;  // the seed, in order: R the protocol's, V the variable's, E the earlier table's
    std::string messages;
};

void PrintTo(const SeedCase& c, std::ostream* os) { *os << c.name; }

class SeedSources : public SeedTableTest, public testing::WithParamInterface<SeedCase> {};

// Builds the sources a case names, publishes, then checks the seed's order, the holdings, what
// became of the variable and of the earlier table, and that every freed block was wiped.
TEST_P(SeedSources, GatherInOrderAndDropNothingUnwiped) {
    const SeedCase& c = GetParam();
    // Each source gets its own pattern, so the position of every part in the published seed can be
    // told apart.
    const Bytes rng_bytes = pattern(32, 0x10);
    const Bytes variable_bytes = pattern(c.variable, 0x80);
    const Bytes earlier_bytes = pattern(c.earlier_length.value_or(0), 0xc0);

    std::optional<simfw::RngModel> rng;
    if (c.rng != Rng::None) {
        simfw::RngConfig config;
        if (c.rng == Rng::DefaultOnly) config.algorithms = {};
        rng.emplace(m, config);
        rng->script_bytes(rng_bytes);
        if (c.rng == Rng::RawFails) rng->script_failure(EFI_DEVICE_ERROR, pattern(32, 0x40));
    }
    if (c.variable) store_variable(variable_bytes);
    void* earlier = c.earlier_length ? simfw::install_earlier_seed_table(m, earlier_bytes) : nullptr;
    // The snapshot includes the earlier table, so freeing it on a merge shows up as one block
    // fewer.
    const simfw::Holdings before = m.holdings();

    EXPECT_EQ(efi_publish_seed_table(), c.status);
    EXPECT_EQ(m.console_text(), c.messages);

    Bytes expected_seed;
    for (char part : c.seed_parts) {
        const Bytes& bytes = part == 'R' ? rng_bytes : part == 'V' ? variable_bytes : earlier_bytes;
        expected_seed.insert(expected_seed.end(), bytes.begin(), bytes.end());
    }
    // Merging is read from the expected parts: an 'E' means the earlier table's bytes were copied
    // into the new one.
    const bool merged = c.seed_parts.find('E') != std::string::npos;
    simfw::Holdings expected = before;
    // Any surviving seed means one new EfiACPIReclaimMemory block of the case's allocated size,
    // and a table other than the earlier one.
    if (!c.seed_parts.empty()) {
        ASSERT_NE(published(), nullptr);
        ASSERT_NE(published(), earlier);
        EXPECT_EQ(published_seed(), expected_seed);
        expected.pool_blocks[EfiACPIReclaimMemory]++;
        expected.pool_bytes[EfiACPIReclaimMemory] += c.allocated;
    } else {
        EXPECT_EQ(published(), earlier) << "an earlier table stays installed";
    }
    // A merged earlier table is released: its 4-byte length word and seed bytes leave the
    // holdings; in AllThreeInOrder that is +116 for the new table and -20 for the 16-byte earlier
    // one.
    if (merged) {
        expected.pool_blocks[EfiACPIReclaimMemory]--;
        expected.pool_bytes[EfiACPIReclaimMemory] -= 4 + earlier_bytes.size();
    }
    EXPECT_EQ(m.holdings(), expected) << "only the new table is held, and no scratch buffer";

    // The variable serves one boot: gone once used, untouched otherwise.
    EXPECT_EQ(variable_stored(), c.variable != 0 && c.seed_parts.find('V') == std::string::npos);

    // What was freed: the earlier table once merged, with its seed wiped
    // and its length word kept; a table that could not be completed, wiped
    // whole. An earlier table that was not merged keeps its bytes.
    size_t freed_tables = 0;
    // Every freed block must be ACPI reclaim pool; the earlier table keeps its length word with
    // its seed zeroed, and any other freed block is a new table dropped whole and wiped.
    for (const simfw::FreedPoolBlock& block : m.freed_pool()) {
        ASSERT_EQ(block.type, EfiACPIReclaimMemory);
        freed_tables++;
        if (block.address == earlier) {
            ASSERT_TRUE(merged);
            EXPECT_EQ(*reinterpret_cast<const UINT32*>(block.contents.data()), earlier_bytes.size());
            EXPECT_TRUE(all_zero(block.contents.data() + 4, block.contents.size() - 4));
        } else {
            EXPECT_EQ(block.contents.size(), c.allocated);
            EXPECT_TRUE(all_zero(block.contents.data(), block.contents.size())) << "the dropped table was wiped";
        }
    }
    // A table is dropped when an allocation was made but no seed survived, as in
    // ProtocolFailsNothingElse, where 36 bytes are allocated and then freed zeroed.
    const bool dropped = c.allocated != 0 && c.seed_parts.empty();
    EXPECT_EQ(freed_tables, (merged ? 1u : 0u) + (dropped ? 1u : 0u));
    if (earlier && !merged) {
        const auto* table = static_cast<const SeedTable*>(earlier);
        EXPECT_EQ(table->seed_length, earlier_bytes.size());
        EXPECT_EQ(Bytes(table->seed_bytes, table->seed_bytes + earlier_bytes.size()), earlier_bytes);
    }
}

// The allocation counts 4 length bytes plus room for each source offered, even one that then
// fails: VariableMovesUpWhenProtocolFails allocates 4 + 32 + 64 = 100 for a 64-byte seed; an
// earlier table of 512 bytes is merged, one of 513 or 0 is not and is replaced.
INSTANTIATE_TEST_SUITE_P(
    Roads, SeedSources,
    testing::Values(
        SeedCase{"NoSource", Rng::None, 0, std::nullopt, EFI_NOT_FOUND, 0, "", ""},
        SeedCase{"EarlierTableAloneStaysSilently", Rng::None, 0, 16, EFI_NOT_FOUND, 0, "", ""},
        SeedCase{"ProtocolOnly", Rng::Raw, 0, std::nullopt, EFI_SUCCESS, 36, "R", ""},
        SeedCase{"DefaultAlgorithmWhenRawUnsupported", Rng::DefaultOnly, 0, std::nullopt, EFI_SUCCESS, 36, "R", ""},
        SeedCase{"AllThreeInOrder", Rng::Raw, 64, 16, EFI_SUCCESS, 116, "RVE", ""},
        SeedCase{"VariableMovesUpWhenProtocolFails", Rng::RawFails, 64, std::nullopt, EFI_SUCCESS, 100, "V", ""},
        SeedCase{"VariableOnly", Rng::None, 20, std::nullopt, EFI_SUCCESS, 24, "V", ""},
        SeedCase{"VariableAndEarlierWithoutProtocol", Rng::None, 20, 8, EFI_SUCCESS, 32, "VE", ""},
        SeedCase{"ProtocolFailsNothingElse", Rng::RawFails, 0, std::nullopt, EFI_DEVICE_ERROR, 36, "", kSeedWarning},
        SeedCase{"ProtocolFailsEarlierRetained", Rng::RawFails, 0, 16, EFI_DEVICE_ERROR, 52, "",
                 kSeedWarning + kRetainingWarning},
        SeedCase{"EarlierOf512Merged", Rng::Raw, 0, 512, EFI_SUCCESS, 548, "RE", ""},
        SeedCase{"EarlierOf513NotMergedButReplaced", Rng::Raw, 0, 513, EFI_SUCCESS, 36, "R", ""},
        SeedCase{"EarlierOf0NotMergedButReplaced", Rng::Raw, 0, 0, EFI_SUCCESS, 36, "R", ""}),
    [](const testing::TestParamInfo<SeedCase>& info) { return std::string(info.param.name); });

// The first GetRNG call is made to fail with EFI_UNSUPPORTED before it reaches the model, so the
// model sees only the second call, which names no algorithm and still asks for 32 bytes.
TEST_F(SeedTableTest, RawAlgorithmFirstThenTheDefaultOnlyWhenUnsupported) {
    simfw::RngModel raw_fails(m);
    m.fail_nth(Service::Rng_GetRNG, 1, EFI_UNSUPPORTED);
    ASSERT_EQ(efi_publish_seed_table(), EFI_SUCCESS);
    EXPECT_EQ(m.calls(Service::Rng_GetRNG), 2u);
    ASSERT_EQ(raw_fails.calls().size(), 1u) << "the injected answer did not reach the model";
    EXPECT_FALSE(raw_fails.calls()[0].algorithm.has_value());
    EXPECT_EQ(raw_fails.calls()[0].length, 32u);
}

// Any other failure, here EFI_NOT_READY, ends the attempt after one call; its status is returned
// and nothing is published.
TEST_F(SeedTableTest, OtherProtocolFailuresAreNotRetried) {
    simfw::RngModel rng(m);
    m.fail_nth(Service::Rng_GetRNG, 1, EFI_NOT_READY);
    EXPECT_EQ(efi_publish_seed_table(), EFI_NOT_READY);
    EXPECT_EQ(m.calls(Service::Rng_GetRNG), 1u);
    EXPECT_EQ(published(), nullptr);
}

// With a working protocol a single call asks the raw algorithm for 32 bytes, and the published
// length is exactly 32.
TEST_F(SeedTableTest, RawRequestedForThirtyTwoBytes) {
    simfw::RngModel rng(m);
    ASSERT_EQ(efi_publish_seed_table(), EFI_SUCCESS);
    ASSERT_EQ(rng.calls().size(), 1u);
    ASSERT_TRUE(rng.calls()[0].algorithm.has_value());
    EXPECT_TRUE(efi_guid_equal(*rng.calls()[0].algorithm, EFI_RNG_ALGORITHM_RAW));
    EXPECT_EQ(rng.calls()[0].length, 32u);
    EXPECT_EQ(published()->seed_length, 32u);
}

}  // namespace
