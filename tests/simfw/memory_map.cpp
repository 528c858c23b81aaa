// The memory map: building it from the machine's description, changing it, reading it.
#include "simfw/memory_map.h"

#include <algorithm>

namespace simfw {

void normalize_map(std::vector<MapEntry>& map) {
    // Sorts by start, drops empty entries and merges an entry into the previous one only when it
    // starts exactly where that one ends with the same type and attributes: {conventional, 0x1000,
    // 2 pages} and {conventional, 0x3000, 1 page} become one entry of 3 pages.
    std::sort(map.begin(), map.end(), [](const MapEntry& a, const MapEntry& b) { return a.start < b.start; });
    std::vector<MapEntry> out;
    for (const MapEntry& e : map) {
        if (e.pages == 0) continue;
        if (!out.empty() && out.back().end() == e.start && out.back().type == e.type &&
            out.back().attributes == e.attributes) {
            out.back().pages += e.pages;
        } else {
            out.push_back(e);
        }
    }
    map = std::move(out);
}

void retype_range(MemoryState& memory, UINT64 start, UINT64 pages, UINT32 type) {
    const UINT64 end = start + pages * EFI_PAGE_SIZE;
    std::vector<MapEntry> out;
    // Each entry overlapping [start, end) is split into up to three pieces: the part below, the
    // retyped middle and the part above, all keeping the entry's attributes. Retyping one page at
    // 0x4000 inside a conventional entry [0, 0x10000) gives [0, 0x4000), [0x4000, 0x5000) of the
    // new type and [0x5000, 0x10000). Addresses in the range that no entry covers stay unmapped.
    for (const MapEntry& e : memory.map) {
        if (e.end() <= start || e.start >= end) {
            out.push_back(e);
            continue;
        }
        const UINT64 lo = std::max(e.start, start);
        const UINT64 hi = std::min(e.end(), end);
        if (e.start < lo) out.push_back({e.type, e.start, (lo - e.start) / EFI_PAGE_SIZE, e.attributes});
        out.push_back({type, lo, (hi - lo) / EFI_PAGE_SIZE, e.attributes});
        if (hi < e.end()) out.push_back({e.type, hi, (e.end() - hi) / EFI_PAGE_SIZE, e.attributes});
    }
    normalize_map(out);
    memory.map = std::move(out);
    // Bumped on every call, even one that changed nothing, so map_key() differs from any value
    // read before.
    memory.key++;
}

bool range_covered(const MemoryState& memory, UINT64 start, UINT64 pages,
                   const std::function<bool(const MapEntry&)>& pred) {
    UINT64 cursor = start;
    const UINT64 end = start + pages * EFI_PAGE_SIZE;
    // Zero pages or a range that wraps gives false.
    if (end <= start) return false;
    // The cursor must advance through the sorted map with no gap and every entry it crosses must
    // satisfy pred; running out of entries before end gives false.
    for (const MapEntry& e : memory.map) {
        if (e.end() <= cursor) continue;
        if (e.start > cursor || !pred(e)) return false;
        cursor = e.end();
        if (cursor >= end) return true;
    }
    return false;
}

std::optional<UINT64> find_highest_free(const Machine::State& s, UINT64 pages, UINT64 max_address) {
    const UINT64 size = pages * EFI_PAGE_SIZE;
    // Refuses a page count whose byte size overflows, and zero pages.
    if (size / EFI_PAGE_SIZE != pages || size == 0) return std::nullopt;
    std::optional<UINT64> best;
    for (const MapEntry& e : s.memory.map) {
        if (e.type != EfiConventionalMemory) continue;
        // Specific-purpose memory is skipped unless the spec allows it.
        if ((e.attributes & EFI_MEMORY_SP) && !s.spec.allocate_from_specific_purpose) continue;
        // Highest end (exclusive) allowed by max_address, page aligned.
        UINT64 top = e.end();
        // ~0ULL means no ceiling. Otherwise the top is clamped to the page boundary above
        // max_address: entry [0x40000000, 0x80000000) with max_address 0x5FFFFFFF gives top
        // 0x60000000, and 2 pages start at 0x5FFFE000. An entry lying wholly above the ceiling is
        // skipped.
        if (max_address != ~0ULL && top - 1 > max_address) {
            if (max_address < e.start) continue;
            top = (max_address + 1) & ~(EFI_PAGE_SIZE - 1);
        }
        if (top < e.start + size) continue;
        const UINT64 candidate = top - size;
        // The highest candidate across all free entries wins.
        if (!best || candidate > *best) best = candidate;
    }
    return best;
}

void build_memory(Machine::State& s) {
    std::vector<Region> regions = s.spec.regions;
    std::sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.start < b.start; });
    std::vector<MapEntry> map;
    for (size_t i = 0; i < regions.size(); i++) {
        const Region& r = regions[i];
        // A bad region is reported and left out of the map; building carries on.
        if (r.start % EFI_PAGE_SIZE || r.size % EFI_PAGE_SIZE || r.size == 0 || r.start + r.size < r.start) {
            ADD_FAILURE() << "simfw: region at 0x" << std::hex << r.start << " size 0x" << r.size
                          << " is not whole pages";
            continue;
        }
        // Overlap is checked only against the region just before in sorted order, even when that
        // region was itself rejected.
        if (i > 0 && regions[i - 1].start + regions[i - 1].size > r.start) {
            ADD_FAILURE() << "simfw: region at 0x" << std::hex << r.start << " overlaps the one at 0x"
                          << regions[i - 1].start;
            continue;
        }
        map.push_back({r.type, r.start, r.size / EFI_PAGE_SIZE, r.attributes});
    }
    normalize_map(map);
    s.memory.map = std::move(map);

    const UINTN d = s.spec.descriptor_size;
    // A bad descriptor size is reported but the machine is still built.
    if (d < sizeof(EFI_MEMORY_DESCRIPTOR) || d % 8) {
        ADD_FAILURE() << "simfw: descriptor_size " << d << " must be >= 40 and a multiple of 8";
    }
    back_regions(s, regions);
}

std::vector<EFI_MEMORY_DESCRIPTOR> Machine::memory_map() const {
    std::vector<EFI_MEMORY_DESCRIPTOR> out;
    // The map is kept sorted by normalize_map, so the output is sorted; the virtual start and the
    // other zero fields stay 0.
    for (const MapEntry& e : state_->memory.map) out.push_back({e.type, 0, e.start, 0, e.pages, e.attributes});
    return out;
}

UINTN Machine::map_key() const { return state_->memory.key; }

// A linear scan; an address in a gap between entries gives nullopt.
std::optional<EFI_MEMORY_DESCRIPTOR> Machine::descriptor_at(EFI_PHYSICAL_ADDRESS address) const {
    for (const MapEntry& e : state_->memory.map) {
        if (address >= e.start && address < e.end()) return EFI_MEMORY_DESCRIPTOR{e.type, 0, e.start, 0, e.pages,
                                                                                  e.attributes};
    }
    return std::nullopt;
}

void Machine::add_map_descriptors(unsigned n) {
    if (n == 0) return;
    MemoryState& memory = state_->memory;
    // The largest free entry not marked specific-purpose.
    const MapEntry* largest = nullptr;
    for (const MapEntry& e : memory.map) {
        // With a strict comparison, the first of equally large entries wins.
        if (e.type == EfiConventionalMemory && !(e.attributes & EFI_MEMORY_SP) && (!largest || e.pages > largest->pages))
            largest = &e;
    }
    // More than n pages are needed so that at least one conventional page stays below the carved
    // ones, keeping the lowest carved page from merging with whatever lies under the range.
    if (!largest || largest->pages <= n) {
        ADD_FAILURE() << "simfw: add_map_descriptors(" << n << "): no free range of more than " << n << " pages";
        return;
    }
    // Copied because retype_range replaces memory.map, leaving largest dangling.
    const MapEntry chosen = *largest;
    const size_t before = memory.map.size();
    // Carve single pages downwards from the top, alternating two types so
    // that every page is a descriptor of its own; the first one differs from
    // whatever lies directly above.
    UINT32 type = EfiBootServicesData;
    for (const MapEntry& e : memory.map) {
        // When the entry directly above is boot-services data with the same attributes, starting
        // with code stops the top carved page from merging into it.
        if (e.start == chosen.end() && e.type == EfiBootServicesData && e.attributes == chosen.attributes)
            type = EfiBootServicesCode;
    }
    for (unsigned i = 0; i < n; i++) {
        // With the range ending at 0x80000000 and n = 3: 0x7FFFF000 data, 0x7FFFE000 code,
        // 0x7FFFD000 data; each call also bumps the map key.
        retype_range(memory, chosen.end() - (i + 1) * EFI_PAGE_SIZE, 1, type);
        type = type == EfiBootServicesData ? EfiBootServicesCode : EfiBootServicesData;
    }
    // Each carved page should have become an entry of its own.
    if (memory.map.size() != before + n) {
        ADD_FAILURE() << "simfw: add_map_descriptors(" << n << ") added " << memory.map.size() - before;
    }
}

EFI_PHYSICAL_ADDRESS Machine::firmware_allocate(EFI_MEMORY_TYPE type, UINT64 bytes, UINT64 max_address) {
    // Rounds up to whole pages: 5000 bytes take 2 pages. Zero bytes give zero pages, which
    // find_highest_free refuses, so the call records a failure and returns 0.
    const UINT64 pages = (bytes + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
    const std::optional<UINT64> start = find_highest_free(*state_, pages, max_address);
    if (!start) {
        ADD_FAILURE() << "simfw: firmware_allocate: no free range of " << bytes << " bytes";
        return 0;
    }
    // The retyped range is firmware-owned and not counted in holdings().
    retype_range(state_->memory, *start, pages, type);
    return *start;
}

}  // namespace simfw
