// Snapshots of what the code under test holds, for leak checks.
#include <set>
#include <sstream>

#include "simfw/state.h"

namespace simfw {

// The table follows EFI_MEMORY_TYPE order. Values from 0x70000000 up are OEM types, values from
// 0x80000000 up are OS types, and the gap between EfiMaxMemoryType and 0x70000000 is invalid; for
// example, 0x80000005 gives "OS-defined type".
const char* memory_type_name(UINT32 type) {
    static const char* const names[] = {"EfiReservedMemoryType",  "EfiLoaderCode",
                                        "EfiLoaderData",          "EfiBootServicesCode",
                                        "EfiBootServicesData",    "EfiRuntimeServicesCode",
                                        "EfiRuntimeServicesData", "EfiConventionalMemory",
                                        "EfiUnusableMemory",      "EfiACPIReclaimMemory",
                                        "EfiACPIMemoryNVS",       "EfiMemoryMappedIO",
                                        "EfiMemoryMappedIOPortSpace", "EfiPalCode",
                                        "EfiPersistentMemory",    "EfiUnacceptedMemoryType"};
    if (type < EfiMaxMemoryType) return names[type];
    return type >= 0x80000000u ? "OS-defined type" : type >= 0x70000000u ? "OEM-defined type" : "invalid type";
}

// Totals per memory type: pages summed over page allocations, pool blocks counted and their bytes
// summed. For example, two EfiLoaderData pool blocks of 16 and 32 bytes give 2 blocks and 48
// bytes.
Holdings Machine::holdings() const {
    Holdings h;
    for (const auto& [start, a] : state_->memory.allocated) h.pages[a.type] += a.pages;
    for (const auto& [block, info] : state_->pool) {
        h.pool_blocks[info.type]++;
        h.pool_bytes[info.type] += info.size;
    }
    return h;
}

// One entry per page allocation and per pool block. Pages are converted to bytes, and the last
// field marks pool blocks.
std::vector<HeldBlock> Machine::held_blocks() const {
    std::vector<HeldBlock> blocks;
    for (const auto& [start, a] : state_->memory.allocated)
        blocks.push_back(HeldBlock{start, a.pages * EFI_PAGE_SIZE, a.type, false});
    for (const auto& [block, info] : state_->pool)
        blocks.push_back(HeldBlock{reinterpret_cast<UINT64>(block), info.size, info.type, true});
    return blocks;
}

// A range is live when it lies wholly inside one pool block. Otherwise the first map entry that
// contains all of it decides, and it is live unless that entry is conventional (free) memory. A
// range that straddles two entries, or lies outside the map, is not live.
bool Machine::is_live_memory(const void* address, UINT64 size) const {
    const UINT64 start = reinterpret_cast<UINT64>(address);
    const UINT64 end = start + size;
    for (const auto& [block, info] : state_->pool) {
        const UINT64 b = reinterpret_cast<UINT64>(block);
        if (start >= b && end <= b + info.size) return true;
    }
    for (const MapEntry& e : state_->memory.map)
        if (start >= e.start && end <= e.end()) return e.type != EfiConventionalMemory;
    return false;
}

// Types are the union of the pages and pool_blocks keys; pool_bytes is filled alongside
// pool_blocks, so it shares their keys. The std::set prints them in type order, and a count
// missing from a map prints as 0.
void PrintTo(const Holdings& h, std::ostream* os) {
    std::set<UINT32> types;
    for (const auto& [t, n] : h.pages) types.insert(t);
    for (const auto& [t, n] : h.pool_blocks) types.insert(t);
    *os << "{";
    const char* sep = "";
    for (UINT32 t : types) {
        auto get = [t](const std::map<UINT32, UINT64>& m) { auto it = m.find(t); return it == m.end() ? 0 : it->second; };
        *os << sep << memory_type_name(t) << ": " << get(h.pages) << " pages, " << get(h.pool_blocks)
            << " pool blocks (" << get(h.pool_bytes) << " bytes)";
        sep = "; ";
    }
    *os << "}";
}

::testing::AssertionResult Machine::nothing_held_beyond(const Holdings& before) const {
    const Holdings now = holdings();
    std::ostringstream excess;
    auto check = [&](const std::map<UINT32, UINT64>& current, const std::map<UINT32, UINT64>& earlier,
                     const char* what) {
        // Only growth is reported. A type newly present is compared against 0, and fewer held than
        // before passes; for example, 3 pages before and 5 now yields "5 pages held, 3 before".
        for (const auto& [type, n] : current) {
            auto it = earlier.find(type);
            const UINT64 was = it == earlier.end() ? 0 : it->second;
            if (n > was) excess << "\n  " << memory_type_name(type) << ": " << n << " " << what << " held, " << was
                                << " before";
        }
    };
    check(now.pages, before.pages, "pages");
    check(now.pool_blocks, before.pool_blocks, "pool blocks");
    check(now.pool_bytes, before.pool_bytes, "pool bytes");
    // Success only when none of the three comparisons wrote anything.
    if (excess.str().empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "memory held beyond the snapshot:" << excess.str();
}

}  // namespace simfw
