/*
 * Walks the published descriptors one by one. While memory_map_usable is false, each lookup gives
 * no result, or returns the address unchanged.
 */
#include "memory_map_view.h"

const EFI_MEMORY_DESCRIPTOR* descriptor_containing(const ProbeContext& context, uint64_t address) {
    if (!context.memory_map_usable) return nullptr;
    for (uint64_t i = 0; i < descriptor_count(context); i++) {
        const EFI_MEMORY_DESCRIPTOR* d = descriptor_at(context, i);
        if (address >= d->PhysicalStart && address < descriptor_end(d)) return d;
    }
    return nullptr;
}

bool range_has_type(const ProbeContext& context, uint64_t start, uint64_t end, uint32_t type) {
    // Neighbouring descriptors of one type may split a range; follow them.
    uint64_t cursor = start;
    // Worked: [0x1000, 0x5000) over [0x0, 0x3000) and [0x3000, 0x8000) of the type passes in two
    // steps. A gap or another type fails, and an empty range is true.
    while (cursor < end) {
        const EFI_MEMORY_DESCRIPTOR* d = descriptor_containing(context, cursor);
        if (!d || d->Type != type) return false;
        cursor = descriptor_end(d);
    }
    return true;
}

uint64_t physical_from_firmware_pointer(const ProbeContext& context, uint64_t address) {
    if (!context.memory_map_usable) return address;
    for (uint64_t i = 0; i < descriptor_count(context); i++) {
        const EFI_MEMORY_DESCRIPTOR* d = descriptor_at(context, i);
        if (!(d->Attribute & EFI_MEMORY_RUNTIME)) continue;
        if (d->VirtualStart == d->PhysicalStart || d->VirtualStart == INVALID_VIRTUAL_ADDRESS) continue;
        const uint64_t size = d->NumberOfPages * EFI_PAGE_SIZE;
        // Comparing the offset against size avoids computing VirtualStart + size, which could
        // overflow.
        if (address >= d->VirtualStart && address - d->VirtualStart < size)
            return d->PhysicalStart + (address - d->VirtualStart);
    }
    return address;
}
