/*
 * Carves n single runtime pages from the top of the highest free range. It alternates their types
 * so adjacent pages stay separate descriptors. It then checks that the normalized map grew by the
 * expected count, and reports a test failure instead of throwing.
 */
#include "simfw/runtime_regions.h"

#include "simfw/memory_map.h"

namespace simfw {

EFI_PHYSICAL_ADDRESS add_runtime_descriptors(Machine& machine, unsigned n) {
    MemoryState& memory = machine.state().memory;
    const size_t before = memory.map.size();
    // n + 1 pages are requested so that one free page is left above the run.
    const std::optional<UINT64> start = find_highest_free(machine.state(), n + 1, ~0ULL);
    // n == 0 is reported as a failure as well, and both failures return address 0.
    if (!start || n == 0) {
        ADD_FAILURE() << "simfw: add_runtime_descriptors(" << n << "): no free range of more than " << n << " pages";
        return 0;
    }
    // One page above the carved run stays free, so the run never merges with
    // what lies above it.
    const UINT64 first = *start;
    UINT32 type = EfiRuntimeServicesData;
    for (unsigned i = 0; i < n; i++) {
        retype_range(memory, first + UINT64{i} * EFI_PAGE_SIZE, 1, type);
        // Alternating types keep normalize_map from merging neighbours: n = 3 gives Data, Code,
        // Data.
        type = type == EfiRuntimeServicesData ? EfiRuntimeServicesCode : EfiRuntimeServicesData;
    }
    const UINT64 end = first + UINT64{n} * EFI_PAGE_SIZE;
    // EFI_MEMORY_RUNTIME is set on every entry lying wholly inside the run, before normalizing,
    // while each page may still be its own entry.
    for (MapEntry& e : memory.map)
        if (e.start >= first && e.end() <= end) e.attributes |= EFI_MEMORY_RUNTIME;
    normalize_map(memory.map);
    // The map grows by n + 1 when free space remains below the run, as the free range splits
    // around it. It grows by n when the run starts exactly at the bottom of the range.
    if (memory.map.size() != before + n + 1 && memory.map.size() != before + n) {
        ADD_FAILURE() << "simfw: add_runtime_descriptors(" << n << ") added " << memory.map.size() - before;
    }
    return first;
}

}  // namespace simfw
