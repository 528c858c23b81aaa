#include "tables/wipe_bytes.h"

#include "firmware/memory_copy.h"

void wipe_bytes(void* address, uint64_t count) {
    fill_memory(address, 0, count);
    // The compiler must assume the zeros are read through address here, so
    // the fill stays even when a free follows (and even if fill_memory is
    // ever inlined).
    asm volatile("" : : "r"(address) : "memory");
}
