/*
 * Allocates runs of whole 64 KiB units that start on an alignment of at least 64 KiB and lie below
 * a ceiling. It over-allocates with AllocateMaxAddress, then frees the unaligned head and the
 * surplus tail. Releasing reuses the same rounding to recover the page count.
 */
#include "firmware/page_alloc.h"

#include "firmware/system_table.h"

EFI_STATUS efi_alloc_pages_below(uint64_t size, EFI_PHYSICAL_ADDRESS* address, uint64_t ceiling) {
    if (ceiling > PAGE_BLOCK_MAX_CEILING) ceiling = PAGE_BLOCK_MAX_CEILING;
    return efi_alloc_pages_below_aligned(size, address, ceiling, PAGE_BLOCK_UNIT, EfiLoaderData);
}

EFI_STATUS efi_alloc_pages_below_aligned(uint64_t size, EFI_PHYSICAL_ADDRESS* address, uint64_t ceiling,
                                         uint64_t alignment, EFI_MEMORY_TYPE memory_type) {
    EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
    const uint64_t rounded = page_block_size(size);
    const uint64_t align = alignment >= PAGE_BLOCK_UNIT ? alignment : PAGE_BLOCK_UNIT;
    const uint64_t capped = ceiling <= PAGE_BLOCK_MAX_CEILING ? ceiling : PAGE_BLOCK_MAX_CEILING;
    // Rounds ceiling + 1 down to the alignment, so the run ends just below an aligned boundary; a
    // capped ceiling of 0xFFFFFFFF with 64 KiB alignment stays 0xFFFFFFFF.
    const uint64_t limit = ((capped + 1) & ~(align - 1)) - 1;
    // The firmware only aligns to pages, so ask for enough spare pages to
    // find an aligned start inside the run and give the rest back.
    const int32_t slack = static_cast<int32_t>(align / EFI_PAGE_SIZE - 1);

    EFI_PHYSICAL_ADDRESS run = limit;
    EFI_STATUS status = bs->AllocatePages(AllocateMaxAddress, memory_type, rounded / EFI_PAGE_SIZE + slack, &run);
    if (EFI_ERROR(status)) return status;

    const EFI_PHYSICAL_ADDRESS start = (run + align - 1) & ~(align - 1);
    *address = start;

    uint32_t tail_pages = static_cast<uint32_t>(slack);
    // Example with 16-page alignment: a run starting 3 pages into a unit frees 13 head pages and
    // keeps a tail of 2, since the 15 slack pages minus 13 leaves head - 1.
    const uint32_t head = static_cast<uint32_t>((run & (align - 1)) / EFI_PAGE_SIZE);
    if (head != 0) {
        bs->FreePages(run, align / EFI_PAGE_SIZE - head);
        tail_pages = head - 1;
        // A run starting 1 page in leaves no tail, so no FreePages call is made with a count of 0.
        if (tail_pages == 0) return EFI_SUCCESS;
    }
    bs->FreePages(start + rounded, tail_pages);
    return EFI_SUCCESS;
}

EFI_STATUS efi_release_pages(uint64_t size, EFI_PHYSICAL_ADDRESS address) {
    // A zero size was never allocated, so there is nothing to free.
    if (size == 0) return EFI_SUCCESS;
    return firmware_system_table->BootServices->FreePages(address, page_block_size(size) / EFI_PAGE_SIZE);
}
