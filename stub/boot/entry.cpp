/*
 * Runs the stub from its firmware entry to the kernel handover. It records the system table and
 * the arena bounds, fetches the loaded image and the command line, then reserves an aligned,
 * randomly placed block sized for the decompressed kernel. The gzip payload is inflated into that
 * block, which is made executable and handed over. Every failure after the allocation frees both
 * the kernel pages and the command-line buffer before returning its status.
 */
#include "boot/entry.h"

#include "boot/decomp_arena.h"
#include "boot/gzip_inflate.h"
#include "boot/image_exec.h"
#include "boot/payload.h"
#include "boot/random_slot.h"
#include "cmdline/cmdline_acquire.h"
#include "cmdline/stub_options.h"
#include "firmware/console_log.h"
#include "firmware/page_alloc.h"
#include "firmware/random_bytes.h"
#include "firmware/system_table.h"
#include "handover/prepare.h"

namespace {

constexpr uint64_t KASLR_ALIGN = 0x10000;
constexpr uint64_t NOKASLR_ALIGN = 0x200000;
constexpr uint64_t HIGHEST_KERNEL_ADDRESS = 0xFFFFFFFFFFFFULL;

// Draws the placement seed; without one the kernel goes to the last slot.
uint32_t draw_seed() {
    uint32_t seed = 0xFFFFFFFF;
    if (stub_option_flags.nokaslr) {
        efi_log(LOG_INFO "KASLR disabled on kernel command line\n");
        return seed;
    }
    const EFI_STATUS status = efi_get_random_bytes(sizeof(seed), &seed);
    if (status == EFI_NOT_FOUND) {
        efi_log(LOG_INFO "EFI_RNG_PROTOCOL unavailable\n");
        // On either failure nokaslr is set for the later steps, and the seed is returned as it
        // stands.
        stub_option_flags.nokaslr = 1;
    } else if (EFI_ERROR(status)) {
        efi_log(LOG_ERROR "ERROR: efi_get_random_bytes() failed (0x%lx)\n", status);
        stub_option_flags.nokaslr = 1;
    }
    return seed;
}

}  // namespace

extern "C" EFI_STATUS efi_app_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
    // Stored first, because later calls such as efi_protect_image_regions reach the boot services
    // through firmware_system_table.
    firmware_system_table = system_table;
    // The arena bounds are taken at run time from the array's actual address, because
    // decomp_arena_alloc works on these absolute values.
    decomp_arena_start = reinterpret_cast<uint64_t>(&decomp_arena[0]);
    decomp_arena_end = decomp_arena_start + DECOMP_ARENA_SIZE;
    EFI_BOOT_SERVICES* bs = system_table->BootServices;

    EFI_LOADED_IMAGE_PROTOCOL* loaded_image = nullptr;
    EFI_STATUS status =
        bs->HandleProtocol(image_handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&loaded_image));
    if (EFI_ERROR(status)) {
        decomp_report_error("Failed to locate parent's loaded image protocol");
        return status;
    }

    char* cmdline_utf8 = nullptr;
    status = efi_cmdline_acquire(loaded_image, &cmdline_utf8);
    if (EFI_ERROR(status)) return status;

    efi_log(LOG_INFO "Decompressing Halvo Kernel...\n");

    // ISIZE rounded up to 64 KiB in 32-bit arithmetic.
    const uint32_t alloc_size = ((payload_uncompressed_size() - 1) | 0xFFFF) + 1;
    // The alignment follows the option alone; a missing random source later
    // still leaves 64 KiB alignment.
    const uint64_t align = stub_option_flags.nokaslr ? NOKASLR_ALIGN : KASLR_ALIGN;
    const uint32_t seed = draw_seed();

    uint64_t kernel = 0;
    // For example, an ISIZE of 0x123456 rounds up to an alloc_size of 0x130000. The block is
    // placed at an address no higher than 2^48 - 1, at a slot chosen by the seed.
    status = efi_alloc_at_random_slot(alloc_size, align, &kernel, seed, EfiLoaderCode, 0, HIGHEST_KERNEL_ADDRESS);
    if (EFI_ERROR(status)) {
        efi_log(LOG_ERROR "ERROR: Failed to allocate memory\n");
        bs->FreePool(cmdline_utf8);
        return status;
    }

    // The whole payload is the input, and alloc_size bounds the output.
    if (gzip_member_inflate(payload_end - payload_start, reinterpret_cast<void*>(kernel), alloc_size) < 0) {
        decomp_report_error("Decompression failed");
        efi_release_pages(alloc_size, kernel);
        bs->FreePool(cmdline_utf8);
        return EFI_DEVICE_ERROR;
    }

    efi_make_image_executable(kernel, alloc_size);

    status = efi_prepare_and_handover(image_handle, loaded_image, kernel, cmdline_utf8);
    // Reached only when the handover returns. The kernel pages and the command line are then
    // released, and the handover's status is passed back.
    efi_release_pages(alloc_size, kernel);
    bs->FreePool(cmdline_utf8);
    return status;
}
