#include "boot/decomp_arena.h"

alignas(16) uint8_t decomp_arena[DECOMP_ARENA_SIZE];
uint64_t decomp_arena_start;
uint64_t decomp_arena_end;
uint64_t decomp_arena_cursor;
int32_t decomp_arena_live;

void* decomp_arena_alloc(int32_t size) {
    if (decomp_arena_cursor == 0) decomp_arena_cursor = decomp_arena_start;
    const uint64_t p = (decomp_arena_cursor + 7) & ~uint64_t{7};
    decomp_arena_cursor = p + static_cast<uint64_t>(static_cast<int64_t>(size));
    // A block ending exactly at the end is refused too; the cursor stays past
    // the end so later requests fail until everything is released.
    if (decomp_arena_cursor >= decomp_arena_end) return nullptr;
    decomp_arena_live++;
    return reinterpret_cast<void*>(p);
}

void decomp_arena_release(void*) {
    if (--decomp_arena_live == 0) decomp_arena_cursor = decomp_arena_start;
}
