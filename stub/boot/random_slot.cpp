/*
 * Picks a random place for the kernel among the aligned starts where it fits in usable memory,
 * then claims exactly that range from the firmware. A private memory-map snapshot is walked twice:
 * the first pass stores each descriptor's slot count in the copy's VirtualStart, and the second
 * turns the random value into a descriptor and a slot in it. When mirrored memory has any slot,
 * only mirrored memory is used.
 */
#include "boot/random_slot.h"

#include "cmdline/stub_options.h"
#include "firmware/memory_map.h"
#include "firmware/system_table.h"

namespace {

// Needs align to be a power of two; round_up(0x123456, 0x10000) gives 0x130000.
uint64_t round_up(uint64_t value, uint64_t align) { return (value + align - 1) & ~(align - 1); }

bool is_mirrored(const EFI_MEMORY_DESCRIPTOR* d) { return (d->Attribute & EFI_MEMORY_MORE_RELIABLE) != 0; }

// Aligned starts at which size bytes fit inside the descriptor's free memory,
// no lower than lowest and ending at or below highest.
uint64_t count_slots(const EFI_MEMORY_DESCRIPTOR* d, uint64_t size, uint64_t align, unsigned shift, uint64_t lowest,
                     uint64_t highest) {
    if (d->Type != EfiConventionalMemory) return 0;
    if (d->Attribute & EFI_MEMORY_HOT_PLUGGABLE) return 0;
    if (soft_reserved_avoided() && (d->Attribute & EFI_MEMORY_SP)) return 0;

    uint64_t end = d->PhysicalStart + d->NumberOfPages * EFI_PAGE_SIZE - 1;
    if (end > highest) end = highest;
    // Guards the subtraction below. Example: a descriptor spanning 0x100000 to 0x1FFFFF with size
    // and align 0x10000 gives first 0x100000, last 0x1F0000 and 16 slots.
    if (size > end) return 0;
    const uint64_t first = round_up(d->PhysicalStart > lowest ? d->PhysicalStart : lowest, align);
    const uint64_t last = (end - size + 1) & ~(align - 1);
    if (first > last) return 0;
    return ((last - first) >> shift) + 1;
}

}  // namespace

EFI_STATUS efi_alloc_at_random_slot(uint64_t size, uint64_t align, uint64_t* address, uint32_t random,
                                    EFI_MEMORY_TYPE memory_type, uint64_t lowest, uint64_t highest) {
    EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
    MemoryMapSnapshot* map = nullptr;
    EFI_STATUS status = efi_snapshot_memory_map(&map, false);
    if (EFI_ERROR(status)) return status;

    // Slots are at least 64 KiB apart, and shift is the smallest with 2^shift >= A, so counting by
    // shift matches stepping by A.
    const uint64_t A = align > 0x10000 ? align : 0x10000;
    unsigned shift = 0;
    while ((uint64_t{1} << shift) < A) shift++;
    // Rounds up to whole 64 KiB, e.g. 0x12345 becomes 0x20000, so the page count below is exact.
    const uint64_t S = ((size - 1) | 0xFFFF) + 1;
    // A lowest of 0 means A, which keeps address 0 out of reach.
    const uint64_t L = lowest ? lowest : A;

    // First pass: the private copy's VirtualStart holds each descriptor's count.
    uint64_t total = 0;
    uint64_t mirrored = 0;
    for (uint64_t off = 0; off < map->MemoryMapSize; off += map->DescriptorSize) {
        EFI_MEMORY_DESCRIPTOR* d = snapshot_descriptor(map, off);
        const uint64_t n = count_slots(d, S, A, shift, L, highest);
        d->VirtualStart = n;
        total += n;
        if (is_mirrored(d)) mirrored += n;
    }

    const uint64_t candidates = mirrored ? mirrored : total;
    // Maps the random value evenly onto 0..candidates-1, e.g. 0x80000000 with 10 candidates gives
    // 5.
    uint64_t target = (static_cast<uint64_t>(random) * candidates) >> 32;

    const EFI_MEMORY_DESCRIPTOR* chosen = nullptr;
    for (uint64_t off = 0; off < map->MemoryMapSize; off += map->DescriptorSize) {
        const EFI_MEMORY_DESCRIPTOR* d = snapshot_descriptor(map, off);
        if (mirrored && !is_mirrored(d)) continue;
        if (target < d->VirtualStart) {
            chosen = d;
            break;
        }
        target -= d->VirtualStart;
    }
    // Happens only when no descriptor has a slot, since target then never falls below a count.
    if (!chosen) {
        bs->FreePool(map);
        return EFI_OUT_OF_RESOURCES;
    }

    EFI_PHYSICAL_ADDRESS start =
        round_up(chosen->PhysicalStart > L ? chosen->PhysicalStart : L, A) + target * A;
    status = bs->AllocatePages(AllocateAddress, memory_type, S / EFI_PAGE_SIZE, &start);
    if (!EFI_ERROR(status)) *address = start;
    bs->FreePool(map);
    return status;
}
