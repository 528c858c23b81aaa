/*
 * Chooses virtual addresses for runtime memory regions and collects them for SetVirtualAddressMap.
 * count_runtime_descriptors lets the caller check for room first. build_runtime_map then walks the
 * map, writes VirtualStart in place, and copies each runtime descriptor out.
 */
#include "handover/runtime_map.h"

#include "cmdline/stub_options.h"
#include "firmware/memory_copy.h"
#include "firmware/memory_map.h"

uint64_t count_runtime_descriptors(const EFI_MEMORY_DESCRIPTOR* first, uint64_t map_size,
                                   uint64_t descriptor_size) {
    uint64_t n = 0;
    for (uint64_t off = 0; off < map_size; off += descriptor_size) {
        if (descriptor_at_offset(const_cast<EFI_MEMORY_DESCRIPTOR*>(first), off)->Attribute & EFI_MEMORY_RUNTIME) n++;
    }
    return n;
}

void build_runtime_map(EFI_MEMORY_DESCRIPTOR* first, uint64_t map_size, uint64_t descriptor_size,
                       EFI_MEMORY_DESCRIPTOR* runtime_map, int32_t* count) {
    *count = 0;
    uint64_t cursor = RUNTIME_VIRTUAL_BASE;
    for (uint64_t off = 0; off < map_size; off += descriptor_size) {
        EFI_MEMORY_DESCRIPTOR* d = descriptor_at_offset(first, off);
        if (!(d->Attribute & EFI_MEMORY_RUNTIME)) continue;
        // The identity value comes first and is final when novamap skips the rest.
        d->VirtualStart = d->PhysicalStart;
        if (stub_option_flags.novamap) continue;

        // Regions keep their offset within the 64 KiB granule; large 2 MiB
        // aligned regions stay 2 MiB aligned so they can use block mappings.
        const uint64_t base = d->PhysicalStart & ~uint64_t{0xFFFF};
        const uint64_t span = d->PhysicalStart + d->NumberOfPages * EFI_PAGE_SIZE - base;
        // For a region at 0x80400000 spanning 4 MiB, the alignment is 2 MiB, the address becomes
        // 0x20000000, and the cursor moves to 0x20400000. For a next region at 0x81234000 of 3
        // pages, base is 0x81230000, span is 0x7000, the address becomes 0x20404000, and the
        // cursor moves to 0x20407000.
        const uint64_t align = (d->PhysicalStart % 0x200000 == 0 && span > 0x1FFFFF) ? 0x200000 : 0x10000;
        cursor = (cursor + align - 1) & ~(align - 1);
        d->VirtualStart = cursor + (d->PhysicalStart - base);
        cursor += span;

        // Copies the whole descriptor at the map's stride, so the runtime map must have room for
        // count descriptors of descriptor_size bytes.
        copy_memory(descriptor_at_offset(runtime_map, static_cast<uint64_t>(*count) * descriptor_size), d, descriptor_size);
        (*count)++;
    }
}
