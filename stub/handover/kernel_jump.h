// The branch into the decompressed kernel: the tree's address in the first
// argument register, zero in the next three, nothing else changed.
#pragma once

#include <stdint.h>

extern "C" [[noreturn]] void jump_to_kernel(uint64_t entry, uint64_t devicetree);
