// The random-seed configuration table: seed material for the kernel's
// random-number generator, gathered from the firmware's RNG protocol, the
// one-shot "RandomSeed" variable and an earlier boot stage's table.
#pragma once

#include <stdint.h>

#include "uefi/efi.h"

// Published under HALVO_EFI_SEED_TABLE_GUID in EfiACPIReclaimMemory pool.
// The allocation may be longer than 4 + seed_length; bytes past seed_length
// are not seed material.
struct SeedTable {
    uint32_t seed_length;
    uint8_t seed_bytes[];
};
static_assert(sizeof(SeedTable) == 4);

// Bytes drawn from EFI_RNG_PROTOCOL.
constexpr uint32_t SEED_RNG_BYTES = 32;
// The largest earlier table whose bytes are merged.
constexpr uint32_t SEED_EARLIER_TABLE_MAX = 512;

// Gathers the seed and installs a new table in place of any earlier one.
// EFI_SUCCESS when installed; otherwise the status of the step that ended
// it (the RNG lookup when there is neither protocol nor variable, the
// allocation, or the last failed firmware call). Never stops the boot.
EFI_STATUS efi_publish_seed_table();
