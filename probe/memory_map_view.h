// Reading the memory map that the stub publishes for the kernel: the record
// behind "halvo,uefi-mmap-start" and its descriptors.
#pragma once

#include <stdint.h>

#include "probe_context.h"
#include "uefi/efi_base.h"

// The record's header as the kernel reads it; the descriptors follow at +40.
struct PublishedMemoryMap {
    uint64_t MemoryMapSize;
    uint64_t DescriptorSize;
    uint32_t DescriptorVersion;
    uint32_t Padding;
    uint64_t MapKey;
    uint64_t MapCapacity;
};
static_assert(sizeof(PublishedMemoryMap) == 40);

constexpr uint64_t INVALID_VIRTUAL_ADDRESS = ~0ULL;
// Where the stub starts handing out runtime virtual addresses.
constexpr uint64_t RUNTIME_VIRTUAL_BASE = 0x20000000;

inline const PublishedMemoryMap* published_memory_map(const ProbeContext& context) {
    return reinterpret_cast<const PublishedMemoryMap*>(context.memory_map_start - sizeof(PublishedMemoryMap));
}

inline uint64_t descriptor_count(const ProbeContext& context) {
    return context.memory_map_size / context.descriptor_size;
}

inline const EFI_MEMORY_DESCRIPTOR* descriptor_at(const ProbeContext& context, uint64_t index) {
    return reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(context.memory_map_start + index * context.descriptor_size);
}

inline uint64_t descriptor_end(const EFI_MEMORY_DESCRIPTOR* d) {
    return d->PhysicalStart + d->NumberOfPages * EFI_PAGE_SIZE;
}

// The descriptor whose physical range holds the address, or null.
const EFI_MEMORY_DESCRIPTOR* descriptor_containing(const ProbeContext& context, uint64_t address);

// Whether [start, end) lies wholly in descriptors of the given type.
bool range_has_type(const ProbeContext& context, uint64_t start, uint64_t end, uint32_t type);

// Firmware pointers inside runtime regions may have been switched to their
// virtual addresses; memory is still identity-mapped, so such a pointer is
// turned back into its physical address. Others are returned unchanged.
uint64_t physical_from_firmware_pointer(const ProbeContext& context, uint64_t address);
