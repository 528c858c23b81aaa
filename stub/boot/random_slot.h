// Placement of the kernel's pages at a slot chosen by a random value.
#pragma once

#include "uefi/efi.h"

EFI_STATUS efi_alloc_at_random_slot(uint64_t size, uint64_t align, uint64_t* address, uint32_t random,
                                    EFI_MEMORY_TYPE memory_type, uint64_t lowest, uint64_t highest);
