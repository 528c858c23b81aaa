// The flattened device tree handed to the kernel.
#pragma once

#include "firmware/memory_map.h"
#include "uefi/efi.h"

constexpr uint64_t HANDOVER_DEVICETREE_SIZE = 0x200000;

// The firmware's own tree from its configuration table, or NULL when it has
// none or its header is bad.
void* efi_lookup_firmware_devicetree(uint64_t* size);

// Builds the kernel's tree in buffer (HANDOVER_DEVICETREE_SIZE bytes) from
// source, or from an empty tree when source is NULL, with /chosen filled and
// placeholders for the final memory map.
EFI_STATUS efi_build_handover_devicetree(const void* source, uint64_t source_size, void* buffer,
                                         const char* cmdline);

// Writes the final map into the placeholders, in place, allocating nothing.
EFI_STATUS fill_chosen_mmap_placeholders(void* tree, const MemoryMapSnapshot* map);
