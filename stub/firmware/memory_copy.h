// The program's only copy and fill routines. While boot services exist they
// go through the firmware's CopyMem and SetMem; afterwards they are byte loops.
#pragma once

#include <stdint.h>

void* copy_memory(void* destination, const void* source, uint64_t length);
void* fill_memory(void* buffer, int value, uint64_t length);
