// A random-seed table that an earlier boot stage (a boot loader that ran
// before the image) installed: a u32 seed_length, then the seed bytes, in
// pool memory the stage allocated, under HALVO_EFI_SEED_TABLE_GUID.
#pragma once

#include <vector>

#include "simfw/machine.h"

namespace simfw {

// Installs the table and returns it. seed_length is written as given, so a
// test can describe a table whose length word disagrees with its bytes.
void* install_earlier_seed_table(Machine& machine, UINT32 seed_length, const std::vector<uint8_t>& seed_bytes);

// Convenience: a table whose length word counts its bytes.
inline void* install_earlier_seed_table(Machine& machine, const std::vector<uint8_t>& seed_bytes) {
    return install_earlier_seed_table(machine, static_cast<UINT32>(seed_bytes.size()), seed_bytes);
}

}  // namespace simfw
