// Where the initial RAM disk lies: the payload of the RAM-disk configuration
// table (HALVO_EFI_INITRD_MEDIA_GUID) that the kernel reads.
#pragma once

#include <stdint.h>

struct InitrdRegion {
    uint64_t address;  // physical address of the first byte
    uint64_t length;   // bytes
};
static_assert(sizeof(InitrdRegion) == 16);
