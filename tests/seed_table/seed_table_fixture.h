// A machine with the seed sources the table draws from: the RNG protocol,
// the "RandomSeed" variable and an earlier boot stage's table, and reading
// back what the stub published and what it gave back.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "handover/handover_harness.h"
#include "simfw/earlier_seed_table.h"
#include "simfw/machine.h"
#include "simfw/rng_model.h"
#include "tables/seed_table.h"

namespace seed_test {

using Bytes = std::vector<uint8_t>;
using handover_test::stub_line;

inline const std::string kAllocationWarning = stub_line("WARNING: Failed to allocate memory for RNG seed.\n");
inline const std::string kSeedWarning =
    stub_line("WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
inline const std::string kRetainingWarning = stub_line("WARNING: Retaining bootloader-supplied seed only\n");

constexpr UINT32 kVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

inline Bytes pattern(size_t size, uint8_t first) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

inline bool all_zero(const uint8_t* bytes, size_t size) {
    return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
}

class SeedTableTest : public handover_test::StubStateTest {
protected:
    const SeedTable* published() const {
        return static_cast<const SeedTable*>(m.config_table(HALVO_EFI_SEED_TABLE_GUID));
    }
    Bytes published_seed() const {
        const SeedTable* table = published();
        return Bytes(table->seed_bytes, table->seed_bytes + table->seed_length);
    }
    void store_variable(const Bytes& bytes, bool read_only = false) {
        m.set_variable(u"RandomSeed", HALVO_EFI_SEED_TABLE_GUID, kVariableAttributes, bytes, read_only);
    }
    bool variable_stored() const { return m.variable(u"RandomSeed", HALVO_EFI_SEED_TABLE_GUID).has_value(); }
    // The block FreePool got at address, as it was then.
    std::optional<simfw::FreedPoolBlock> freed(const void* address) const {
        for (const simfw::FreedPoolBlock& block : m.freed_pool())
            if (block.address == address) return block;
        return std::nullopt;
    }

    simfw::Machine m;
};

}  // namespace seed_test
