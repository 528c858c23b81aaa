// The initial RAM disk step of the preparation sequence: load, measure and
// publish the RAM disk for the kernel.
#pragma once

#include "initrd/initrd_region.h"
#include "uefi/efi.h"

// No preference for lower memory.
constexpr uint64_t INITRD_NO_SOFT_LIMIT = ~0ULL;

// The highest address the RAM disk may reach for a kernel at kernel_address:
// 128 TiB above the kernel's 1 GiB-aligned base.
constexpr uint64_t initrd_hard_limit(uint64_t kernel_address) {
    return (kernel_address & ~0x3FFFFFFFULL) + 0x800000000000ULL;
}
static_assert(initrd_hard_limit(0x48000000) == 0x800040000000ULL);
static_assert(initrd_hard_limit(0x123450000) == 0x800100000000ULL);

// Unless "noinitrd" was given: the RAM disk from the LoadFile2 provider, or,
// when there is none, from the files named by "initrd=" in the load options
// (none are read when loaded_image is null). The RAM disk is measured into
// PCR 9 and its region installed as the configuration table
// HALVO_EFI_INITRD_MEDIA_GUID; out, when given, receives the record.
// EFI_SUCCESS also when there was nothing to load; otherwise the failing
// status, after an error message, with nothing left allocated.
EFI_STATUS efi_initrd_load_and_publish(EFI_LOADED_IMAGE_PROTOCOL* loaded_image, uint64_t soft_limit,
                                       uint64_t hard_limit, InitrdRegion** out);
