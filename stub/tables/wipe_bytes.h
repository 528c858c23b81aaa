// Clearing seed material that the stub gives up.
#pragma once

#include <stdint.h>

// Sets count bytes at address to zero through fill_memory, in a way no
// optimiser may drop although the memory is freed, or never read again,
// right afterwards: a compiler barrier that takes the address follows.
void wipe_bytes(void* address, uint64_t count);
