#include "simfw/earlier_seed_table.h"

#include <cstring>

namespace simfw {

void* install_earlier_seed_table(Machine& machine, UINT32 seed_length, const std::vector<uint8_t>& seed_bytes) {
    std::vector<uint8_t> table(4);
    std::memcpy(table.data(), &seed_length, 4);
    table.insert(table.end(), seed_bytes.begin(), seed_bytes.end());
    // Boot loaders keep such tables in ACPI-reclaimable pool, as the stub does.
    void* block = machine.earlier_stage_pool(EfiACPIReclaimMemory, table);
    machine.install_config_table(HALVO_EFI_SEED_TABLE_GUID, block);
    return block;
}

}  // namespace simfw
