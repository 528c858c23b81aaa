// Internal: operations on the firmware's memory map.
#pragma once

#include <functional>
#include <optional>

#include "simfw/state.h"

namespace simfw {

// Sorts by address and merges adjacent entries of equal type and attributes.
void normalize_map(std::vector<MapEntry>& map);
// Gives [start, start + pages pages) the type `type`, keeping each piece's
// attributes, and changes the map key. The range must lie inside the map.
void retype_range(MemoryState& memory, UINT64 start, UINT64 pages, UINT32 type);
// Whether the whole range is covered by map entries satisfying `pred`.
bool range_covered(const MemoryState& memory, UINT64 start, UINT64 pages,
                   const std::function<bool(const MapEntry&)>& pred);
// Highest page-aligned start of `pages` free pages inside one free entry whose
// last byte is <= max_address.
std::optional<UINT64> find_highest_free(const Machine::State& s, UINT64 pages, UINT64 max_address);

}  // namespace simfw
