// Virtual addresses for the runtime regions, from a cursor at 512 MiB.
#pragma once

#include "uefi/efi.h"

constexpr uint64_t RUNTIME_VIRTUAL_BASE = 0x20000000;

// Gives every runtime descriptor of the map a VirtualStart (in place) and,
// unless virtual mapping is off, copies it into runtime_map.
void build_runtime_map(EFI_MEMORY_DESCRIPTOR* first, uint64_t map_size, uint64_t descriptor_size,
                       EFI_MEMORY_DESCRIPTOR* runtime_map, int32_t* count);

// How many descriptors of the map are runtime ones.
uint64_t count_runtime_descriptors(const EFI_MEMORY_DESCRIPTOR* first, uint64_t map_size,
                                   uint64_t descriptor_size);
