// A fixed bump allocator in the image's zero-filled data that serves every
// byte the decompressor needs; its blocks all come back together.
#pragma once

#include <stdint.h>

constexpr uint64_t DECOMP_ARENA_SIZE = 0x40000;

extern uint8_t decomp_arena[DECOMP_ARENA_SIZE];
extern uint64_t decomp_arena_start;
extern uint64_t decomp_arena_end;
extern uint64_t decomp_arena_cursor;
extern int32_t decomp_arena_live;

void* decomp_arena_alloc(int32_t size);
void decomp_arena_release(void* block);
