// AllocatePages, FreePages and GetMemoryMap.
#include <cstring>

#include "simfw/memory_map.h"

namespace simfw {

// Gives the allocatable types by rejecting the gap from EfiMaxMemoryType up to 0x70000000, plus
// conventional, persistent and unaccepted memory. OEM and OS values at 0x70000000 and above pass.
// allocate_pool uses the same test.
bool valid_allocation_type(UINT32 type) {
    if (type >= EfiMaxMemoryType && type < 0x70000000u) return false;  // OEM 0x70000000.., OS 0x80000000..
    return type != EfiConventionalMemory && type != EfiPersistentMemory && type != EfiUnacceptedMemoryType;
}

namespace {

// Largest page count whose byte size, pages * EFI_PAGE_SIZE, still fits in 64 bits. Checking
// against it first keeps the later start + pages * EFI_PAGE_SIZE sums from wrapping inside the
// multiplication.
constexpr UINT64 kMaxPages = (~0ULL) / EFI_PAGE_SIZE;

EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                          EFI_PHYSICAL_ADDRESS* memory) {
    SIMFW_ENTER(Service::AllocatePages);
    Machine::State& s = current_state();
    // The request is logged before any validation, so tests also see rejected calls. Its granted
    // field stays 0 unless the call succeeds.
    s.page_requests.push_back({type, memory_type, pages, memory ? *memory : 0, 0});
    if (type > AllocateAddress || !valid_allocation_type(memory_type) || memory == nullptr || pages == 0)
        return EFI_INVALID_PARAMETER;
    // An oversized request fails the same way a search that finds no room would: EFI_NOT_FOUND for
    // a fixed address, otherwise the spec's configured no_fit_status.
    if (pages > kMaxPages) return type == AllocateAddress ? EFI_NOT_FOUND : s.spec.no_fit_status;

    UINT64 start;
    if (type == AllocateAddress) {
        start = *memory;
        // As EDK2 does: an unaligned address is simply not found.
        if (start % EFI_PAGE_SIZE) return EFI_NOT_FOUND;
        // Catches ranges that run past the top of the address space. For example, start
        // 0xFFFFFFFFFFFFF000 with 2 pages wraps to 0x1000.
        if (start + pages * EFI_PAGE_SIZE < start) return EFI_NOT_FOUND;
        // Every page of the requested range must currently be free conventional memory. If any
        // part is already typed, the whole request fails.
        if (!range_covered(s.memory, start, pages, [](const MapEntry& e) { return e.type == EfiConventionalMemory; }))
            return EFI_NOT_FOUND;
    } else {
        // For AllocateMaxAddress, the caller's *memory is the highest address the last byte may
        // reach. AllocateAnyPages allows the whole 64-bit space.
        const UINT64 max = type == AllocateMaxAddress ? *memory : ~0ULL;
        const std::optional<UINT64> found = find_highest_free(s, pages, max);
        if (!found) return s.spec.no_fit_status;
        start = *found;
    }
    // Retyping the map and recording the ledger entry go together. FreePages frees only what this
    // ledger holds, so pages retyped without an entry here could never be freed.
    retype_range(s.memory, start, pages, memory_type);
    s.memory.allocated[start] = Allocation{pages, memory_type};
    *memory = start;
    s.page_requests.back().granted = start;
    return EFI_SUCCESS;
}

// Whether every page of the range is held through AllocatePages.
bool ledger_covers(const MemoryState& memory, UINT64 start, UINT64 end) {
    // Walks the ledger from the allocation that begins at or below start, pushing cursor over
    // back-to-back allocations. Example: allocations [0x1000,0x3000) and [0x3000,0x4000) cover
    // [0x2000,0x4000), since the cursor goes 0x3000, then 0x4000. So one FreePages may span
    // several allocations.
    UINT64 cursor = start;
    auto it = memory.allocated.upper_bound(start);
    // No allocation begins at or below start, so the first page cannot be held.
    if (it == memory.allocated.begin()) return false;
    --it;
    for (; it != memory.allocated.end() && cursor < end; ++it) {
        const UINT64 a_start = it->first;
        const UINT64 a_end = a_start + it->second.pages * EFI_PAGE_SIZE;
        if (a_end <= cursor) continue;
        if (a_start > cursor) return false;
        cursor = a_end;
    }
    return cursor >= end;
}

// Drops [start, end) from the ledger and re-adds any part of a cut allocation that sticks out on
// either side. Example: [0x1000,0x5000) with [0x2000,0x3000) removed leaves 1 page at 0x1000 and 2
// pages at 0x3000.
void ledger_remove(MemoryState& memory, UINT64 start, UINT64 end) {
    auto it = memory.allocated.upper_bound(start);
    if (it != memory.allocated.begin()) --it;
    while (it != memory.allocated.end() && it->first < end) {
        const UINT64 a_start = it->first;
        // The allocation is copied because erase below invalidates it.
        const Allocation a = it->second;
        const UINT64 a_end = a_start + a.pages * EFI_PAGE_SIZE;
        if (a_end <= start) {
            ++it;
            continue;
        }
        it = memory.allocated.erase(it);
        if (a_start < start) memory.allocated[a_start] = {(start - a_start) / EFI_PAGE_SIZE, a.type};
        if (a_end > end) {
            memory.allocated[end] = {(a_end - end) / EFI_PAGE_SIZE, a.type};
            // This allocation reaches past end, so the loop stops here.
            break;
        }
    }
}

EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
    SIMFW_ENTER(Service::FreePages);
    Machine::State& s = current_state();
    if (memory % EFI_PAGE_SIZE || pages == 0 || pages > kMaxPages) return EFI_INVALID_PARAMETER;
    const UINT64 end = memory + pages * EFI_PAGE_SIZE;
    if (end < memory) return EFI_INVALID_PARAMETER;
    // Only pages the ledger holds may be freed. Otherwise nothing changes and the call returns
    // EFI_NOT_FOUND.
    if (!ledger_covers(s.memory, memory, end)) return EFI_NOT_FOUND;
    ledger_remove(s.memory, memory, end);
    retype_range(s.memory, memory, pages, EfiConventionalMemory);
    return EFI_SUCCESS;
}

EFI_STATUS get_memory_map(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key, UINTN* descriptor_size,
                          UINT32* descriptor_version) {
    SIMFW_ENTER(Service::GetMemoryMap);
    Machine::State& s = current_state();
    if (map_size == nullptr) return EFI_INVALID_PARAMETER;
    // The stride comes from the spec and may be larger than sizeof(EFI_MEMORY_DESCRIPTOR), so
    // callers must step through the map by *descriptor_size.
    const UINTN stride = s.spec.descriptor_size;
    const UINTN needed = s.memory.map.size() * stride;
    // The descriptor size and version are written even when the buffer is too small, so a sizing
    // call learns them too.
    if (descriptor_size) *descriptor_size = stride;
    if (descriptor_version) *descriptor_version = EFI_MEMORY_DESCRIPTOR_VERSION;
    // Example: 5 entries with a stride of 48 need 240 bytes. A map_size of 200 is rewritten to 240
    // and the call returns EFI_BUFFER_TOO_SMALL.
    if (*map_size < needed) {
        *map_size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    // The null-map check comes after the size check, so a sizing call with a null map and zero
    // size gets EFI_BUFFER_TOO_SMALL rather than EFI_INVALID_PARAMETER.
    if (map == nullptr) return EFI_INVALID_PARAMETER;
    uint8_t* out = reinterpret_cast<uint8_t*>(map);
    for (const MapEntry& e : s.memory.map) {
        const EFI_MEMORY_DESCRIPTOR d{e.type, 0, e.start, 0, e.pages, e.attributes};
        // Stride bytes past the descriptor are zeroed.
        std::memset(out, 0, stride);
        std::memcpy(out, &d, sizeof d);
        out += stride;
    }
    *map_size = needed;
    // The key is reported only on success. retype_range changes it, so any allocation or free made
    // after this call makes it stale.
    if (map_key) *map_key = s.memory.key;
    return EFI_SUCCESS;
}

}  // namespace

void install_memory_services(Machine::State& s) {
    s.bs.AllocatePages = allocate_pages;
    s.bs.FreePages = free_pages;
    s.bs.GetMemoryMap = get_memory_map;
}

const std::vector<PageRequest>& Machine::page_requests() const { return state_->page_requests; }

// Counts only ledger pages, that is memory obtained through AllocatePages and not yet freed. A
// partial free lowers the total by the pages removed.
UINT64 Machine::pages_allocated(UINT32 type) const {
    UINT64 total = 0;
    for (const auto& [start, a] : state_->memory.allocated)
        if (a.type == type) total += a.pages;
    return total;
}

}  // namespace simfw
