// Host memory behind the machine's regions: a physical address is a pointer.
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "simfw/state.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace simfw {

namespace {
bool backable_type(UINT32 type) { return type != EfiMemoryMappedIO && type != EfiMemoryMappedIOPortSpace; }
}  // namespace

void back_regions(Machine::State& s, const std::vector<Region>& regions) {
    for (const Region& r : regions) {
        if (r.backing == Backing::None || !backable_type(r.type) || r.size == 0) continue;
        if (r.start % EFI_PAGE_SIZE || r.size % EFI_PAGE_SIZE) continue;  // reported by build_memory
        void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(r.start));
        void* got = mmap(want, r.size, PROT_READ | PROT_WRITE,
                         MAP_FIXED_NOREPLACE | MAP_NORESERVE | MAP_ANONYMOUS | MAP_PRIVATE, -1, 0);
        if (got == MAP_FAILED) {
            // EPERM: below vm.mmap_min_addr (address 0); ENOMEM / EINVAL: beyond
            // the user address range. Such regions stay in the map unbacked.
            if (errno == EEXIST) {
                ADD_FAILURE() << "simfw: cannot back the region at 0x" << std::hex << r.start << " size 0x" << r.size
                              << ": the host already uses part of that range (under ASan on x86-64 the shadow "
                                 "memory starts at 0x7fff8000)";
            }
            continue;
        }
        if (got != want) {  // a kernel without MAP_FIXED_NOREPLACE took it as a hint
            munmap(got, r.size);
            ADD_FAILURE() << "simfw: cannot back the region at 0x" << std::hex << r.start << ": host range in use";
            continue;
        }
        s.memory.mappings.push_back({got, static_cast<size_t>(r.size)});
    }
}

void release_memory(Machine::State& s) {
    for (const Mapping& m : s.memory.mappings) munmap(m.address, m.length);
    s.memory.mappings.clear();
}

bool Machine::is_backed(EFI_PHYSICAL_ADDRESS address, UINT64 size) const {
    // Mappings of adjacent regions are adjacent: walk them in address order.
    UINT64 cursor = address;
    const UINT64 end = address + (size ? size : 1);
    bool progressed = true;
    while (cursor < end && progressed) {
        progressed = false;
        for (const Mapping& m : state_->memory.mappings) {
            const UINT64 lo = reinterpret_cast<uintptr_t>(m.address);
            if (cursor >= lo && cursor < lo + m.length) {
                cursor = lo + m.length;
                progressed = true;
            }
        }
    }
    return cursor >= end;
}

}  // namespace simfw
