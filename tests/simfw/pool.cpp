// AllocatePool and FreePool: host heap blocks, accounted per memory type.
#include <cstdlib>
#include <cstring>

#include "simfw/state.h"

namespace simfw {

// Fresh pool memory is not zeroed by firmware; EDK2 debug builds fill it with
// 0xAF, and so does the model, so code relying on zeroed pool shows up.
constexpr uint8_t kPoolFill = 0xAF;

void* pool_allocate(Machine::State& s, UINT32 type, size_t size) {
    // aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded up to
    // 8, for example 13 to 16. A zero size still gets 8 bytes, which gives each block its own
    // pointer.
    void* block = std::aligned_alloc(8, ((size ? size : 1) + 7) & ~size_t{7});
    if (!block) return nullptr;
    // Only the requested bytes get the fill. The rounding tail is left as allocated.
    std::memset(block, kPoolFill, size);
    // This pointer-keyed registry is what FreePool, the per-type counters and release_pool
    // consult.
    s.pool[block] = PoolBlock{type, size};
    return block;
}

// A pointer missing from the registry is left alone and false is returned, so nothing is freed
// twice.
bool pool_free(Machine::State& s, void* buffer) {
    auto it = s.pool.find(buffer);
    if (it == s.pool.end()) return false;
    std::free(buffer);
    s.pool.erase(it);
    return true;
}

// Frees every live block and leaves the registry empty.
void release_pool(Machine::State& s) {
    for (auto& [block, info] : s.pool) std::free(block);
    s.pool.clear();
}

namespace {

EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
    SIMFW_ENTER(Service::AllocatePool);
    Machine::State& s = current_state();
    if (!valid_allocation_type(type) || buffer == nullptr) return EFI_INVALID_PARAMETER;
    // Pool blocks live on the host heap, but no more than the free RAM fits.
    UINT64 free_bytes = 0;
    // Counts conventional RAM without the EFI_MEMORY_SP attribute. Pool blocks take no pages from
    // the map, so each request is compared with the free RAM as it stands, not with a running
    // total of pool use.
    for (const MapEntry& e : s.memory.map)
        if (e.type == EfiConventionalMemory && !(e.attributes & EFI_MEMORY_SP)) free_bytes += e.pages * EFI_PAGE_SIZE;
    if (size > free_bytes) return EFI_OUT_OF_RESOURCES;
    void* block = pool_allocate(s, type, size);
    if (!block) return EFI_OUT_OF_RESOURCES;
    *buffer = block;
    return EFI_SUCCESS;
}

EFI_STATUS free_pool(void* buffer) {
    SIMFW_ENTER(Service::FreePool);
    Machine::State& s = current_state();
    if (buffer == nullptr) return EFI_INVALID_PARAMETER;
    // The contents are copied into freed_pool before the block is released, so tests can inspect
    // what was freed.
    if (auto it = s.pool.find(buffer); it != s.pool.end()) {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        s.freed_pool.push_back(FreedPoolBlock{buffer, it->second.type, {bytes, bytes + it->second.size}});
    }
    // A pointer not in the registry, whether already freed or never allocated, fails the test as
    // well as returning EFI_INVALID_PARAMETER.
    if (!pool_free(s, buffer)) {
        ADD_FAILURE() << "simfw: FreePool of " << buffer
                      << ", which is not a live pool block (double free or not from AllocatePool)";
        return EFI_INVALID_PARAMETER;
    }
    return EFI_SUCCESS;
}

}  // namespace

void install_pool_services(Machine::State& s) {
    s.bs.AllocatePool = allocate_pool;
    s.bs.FreePool = free_pool;
}

const std::vector<FreedPoolBlock>& Machine::freed_pool() const { return state_->freed_pool; }

void* Machine::earlier_stage_pool(EFI_MEMORY_TYPE type, const std::vector<uint8_t>& contents) {
    // Registered like an AllocatePool block, so FreePool accepts it, but it skips the free-RAM
    // check.
    void* block = pool_allocate(*state_, type, contents.size());
    if (!contents.empty()) std::memcpy(block, contents.data(), contents.size());
    return block;
}

UINT64 Machine::pool_blocks(UINT32 type) const {
    UINT64 n = 0;
    for (const auto& [block, info] : state_->pool)
        if (info.type == type) n++;
    return n;
}

UINT64 Machine::pool_bytes(UINT32 type) const {
    UINT64 n = 0;
    for (const auto& [block, info] : state_->pool)
        if (info.type == type) n += info.size;
    return n;
}

}  // namespace simfw
