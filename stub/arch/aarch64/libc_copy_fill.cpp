// memcpy, memmove and memset for the freestanding build: the compiler, zlib
// and libfdt call these, and all of them go to the program's only copy and
// fill routines.
#include <stddef.h>

#include "arch/aarch64/libc_symbol.h"
#include "firmware/memory_copy.h"

extern "C" void* LIBC_SYMBOL(memcpy)(void* destination, const void* source, size_t length) {
    return copy_memory(destination, source, length);
}

extern "C" void* LIBC_SYMBOL(memmove)(void* destination, const void* source, size_t length) {
    return copy_memory(destination, source, length);
}

extern "C" void* LIBC_SYMBOL(memset)(void* buffer, int value, size_t length) {
    return fill_memory(buffer, value, length);
}
