// A copy of the firmware's memory map with room for growth; also the format
// of the memory-map table published for the kernel.
#pragma once

#include "uefi/efi.h"

struct MemoryMapSnapshot {
    UINT64 MemoryMapSize;
    UINT64 DescriptorSize;
    UINT32 DescriptorVersion;
    UINT32 Padding;
    UINT64 MapKey;
    UINT64 MapCapacity;
    UINT8 MemoryMap[];  // MapCapacity bytes of descriptors, DescriptorSize apart
};
static_assert(offsetof(MemoryMapSnapshot, DescriptorSize) == 8);
static_assert(offsetof(MemoryMapSnapshot, DescriptorVersion) == 16);
static_assert(offsetof(MemoryMapSnapshot, MapKey) == 24);
static_assert(offsetof(MemoryMapSnapshot, MapCapacity) == 32);
static_assert(offsetof(MemoryMapSnapshot, MemoryMap) == 40);

// Descriptors the firmware may add between the probe and the read.
constexpr UINT64 MEMORY_MAP_SPARE_DESCRIPTORS = 32;

// Firmware descriptors lie DescriptorSize bytes apart, which may exceed the
// C struct: always step by byte offsets.
inline EFI_MEMORY_DESCRIPTOR* descriptor_at_offset(void* first, UINT64 offset) {
    return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(static_cast<UINT8*>(first) + offset);
}

inline EFI_MEMORY_DESCRIPTOR* snapshot_descriptor(MemoryMapSnapshot* map, UINT64 offset) {
    return descriptor_at_offset(map->MemoryMap, offset);
}

// Takes the current map into a new pool record. With install, the record is
// EfiACPIReclaimMemory and published under HALVO_EFI_MEMORY_MAP_TABLE_GUID
// before the map is read, so the map and its key already include it.
EFI_STATUS efi_snapshot_memory_map(MemoryMapSnapshot** snapshot, bool install);

// Reads the current map into an existing record's full capacity, allocating
// nothing (the exit's retry after a stale map key uses it too).
EFI_STATUS efi_read_memory_map_into(MemoryMapSnapshot* map);
