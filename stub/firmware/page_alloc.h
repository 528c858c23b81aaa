// Page blocks: whole pages in 64 KiB units, aligned, below a ceiling.
#pragma once

#include "uefi/efi.h"

// Addresses never reach 2^48: every ceiling is capped to this.
constexpr uint64_t PAGE_BLOCK_MAX_CEILING = 0xFFFFFFFFFFFFULL;
constexpr uint64_t PAGE_BLOCK_UNIT = 0x10000;

// Rounds a byte count up to whole 64 KiB units; 0 stays 0.
constexpr uint64_t page_block_size(uint64_t size) { return ((size - 1) | (PAGE_BLOCK_UNIT - 1)) + 1; }

EFI_STATUS efi_alloc_pages_below(uint64_t size, EFI_PHYSICAL_ADDRESS* address, uint64_t ceiling);
EFI_STATUS efi_alloc_pages_below_aligned(uint64_t size, EFI_PHYSICAL_ADDRESS* address, uint64_t ceiling,
                                         uint64_t alignment, EFI_MEMORY_TYPE memory_type);
// Takes the size as requested at allocation; the same rounding finds the pages.
EFI_STATUS efi_release_pages(uint64_t size, EFI_PHYSICAL_ADDRESS address);
