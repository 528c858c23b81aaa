/*
 * Performs the final hand-over to the kernel. efi_handover_devicetree_and_exit sizes the runtime
 * map buffer, builds the device tree, and leaves boot services with on_final_memory_map as the
 * callback. That callback fills the runtime map and the tree's memory-map placeholders from the
 * final map. Afterwards SetVirtualAddressMap installs the virtual map, and
 * efi_leave_firmware_and_jump branches into the kernel with the tree's address. A HandoverRecord
 * on the stack carries the state between these steps.
 */
#include "handover/handover.h"

#include <string.h>

#include "cmdline/stub_options.h"
#include "firmware/console_log.h"
#include "firmware/page_alloc.h"
#include "firmware/system_table.h"
#include "handover/devicetree.h"
#include "handover/exit_boot_services.h"
#include "handover/kernel_jump.h"
#include "handover/runtime_map.h"

namespace {

// SetVirtualAddressMap refused the map: tell the kernel no runtime region has
// a virtual address.
void mark_runtime_unmapped(MemoryMapSnapshot* map) {
    // Steps by DescriptorSize rather than by the structure's size, since firmware descriptors may
    // be larger than the declared structure.
    for (uint64_t off = 0; off < map->MemoryMapSize; off += map->DescriptorSize) {
        EFI_MEMORY_DESCRIPTOR* d = snapshot_descriptor(map, off);
        if (d->Attribute & EFI_MEMORY_RUNTIME) d->VirtualStart = ~uint64_t{0};
    }
}

}  // namespace

// The kernel is entered at its load address itself.
uint64_t kernel_entry_offset() { return 0; }

EFI_STATUS on_final_memory_map(MemoryMapSnapshot* final_map, void* context) {
    auto* record = static_cast<HandoverRecord*>(context);
    record->final_map = final_map;
    // With novamap the capacity check is skipped. Otherwise a probe capacity of 40 against 42
    // runtime descriptors in the final map fails with EFI_BUFFER_TOO_SMALL, and
    // efi_leave_boot_services then gives up.
    auto* first = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(final_map->MemoryMap);
    // The runtime map was sized before the exit; never write past it.
    if (!stub_option_flags.novamap &&
        count_runtime_descriptors(first, final_map->MemoryMapSize, final_map->DescriptorSize) >
            record->runtime_capacity)
        return EFI_BUFFER_TOO_SMALL;
    // This runs even with novamap; then it only sets each runtime descriptor's VirtualStart to its
    // physical address and copies nothing.
    build_runtime_map(first, final_map->MemoryMapSize, final_map->DescriptorSize, record->runtime_descriptors,
                      &record->runtime_count);
    return fill_chosen_mmap_placeholders(record->devicetree, final_map);
}

EFI_STATUS efi_handover_devicetree_and_exit(EFI_HANDLE image_handle, void** devicetree, const char* cmdline) {
    HandoverRecord record = {};
    uint64_t firmware_tree_size = 0;
    uint64_t descriptor_size = 0;
    uint32_t descriptor_version = 0;
    const bool vamap = !stub_option_flags.novamap;

    if (vamap) {
        uint64_t buffer_size = 0;
        EFI_STATUS status = efi_runtime_map_buffer_alloc(&record.runtime_descriptors, &descriptor_size,
                                                         &descriptor_version, &buffer_size);
        if (EFI_ERROR(status)) {
            efi_log(LOG_ERROR "ERROR: Unable to retrieve UEFI memory map.\n");
            return status;
        }
        // Capacity is the count of whole descriptors the probed buffer holds: 4800 bytes at 48
        // bytes each gives 100. A zero descriptor size gives 0.
        record.runtime_capacity = descriptor_size ? buffer_size / descriptor_size : 0;
    }
    // A dtb= option is only reported; the tree always comes from the firmware or is generated.
    if (cmdline && strstr(cmdline, "dtb=")) efi_log(LOG_ERROR "ERROR: Ignoring DTB from command line.\n");

    void* firmware_tree = efi_lookup_firmware_devicetree(&firmware_tree_size);
    efi_log(firmware_tree ? LOG_INFO "Using DTB from configuration table\n" : LOG_INFO "Generating empty DTB\n");
    efi_log(LOG_INFO "Exiting boot services...\n");

    EFI_PHYSICAL_ADDRESS tree = 0;
    // The tree may lie anywhere in memory, since an all-ones ceiling sets no limit.
    EFI_STATUS status = efi_alloc_pages_below(HANDOVER_DEVICETREE_SIZE, &tree, ~uint64_t{0});
    if (EFI_ERROR(status)) {
        efi_log(LOG_ERROR "ERROR: Unable to allocate memory for new device tree.\n");
        goto fail;
    }
    status = efi_build_handover_devicetree(firmware_tree, firmware_tree_size, reinterpret_cast<void*>(tree), cmdline);
    if (EFI_ERROR(status)) {
        efi_log(LOG_ERROR "ERROR: Unable to construct new device tree.\n");
        efi_release_pages(HANDOVER_DEVICETREE_SIZE, tree);
        goto fail;
    }

    record.devicetree = reinterpret_cast<void*>(tree);
    // The record is the callback's context, so on_final_memory_map refills it before each
    // ExitBootServices attempt.
    status = efi_leave_boot_services(image_handle, &record, on_final_memory_map);
    if (EFI_ERROR(status)) {
        efi_log(LOG_ERROR "ERROR: Exit boot services failed.\n");
        efi_release_pages(HANDOVER_DEVICETREE_SIZE, tree);
        goto fail;
    }

    // Boot services are gone: no more allocation, release or messages.
    *devicetree = record.devicetree;
    // With novamap no virtual map is installed, and each runtime VirtualStart stays equal to its
    // physical address.
    if (!vamap) return EFI_SUCCESS;
    // The map handed over is runtime_count descriptors of the probed descriptor size.
    status = firmware_system_table->RuntimeServices->SetVirtualAddressMap(
        static_cast<UINTN>(record.runtime_count) * descriptor_size, descriptor_size, descriptor_version,
        record.runtime_descriptors);
    // A refused map still returns success: the runtime regions in the final map, which the tree
    // points to, are marked as having no virtual address.
    if (EFI_ERROR(status)) mark_runtime_unmapped(record.final_map);
    return EFI_SUCCESS;

fail:
    // Only the runtime map buffer is freed here; each failing step above has already released the
    // tree pages.
    if (vamap) firmware_system_table->BootServices->FreePool(record.runtime_descriptors);
    return EFI_LOAD_ERROR;
}

EFI_STATUS efi_leave_firmware_and_jump(EFI_HANDLE image_handle, uint64_t kernel_address, const char* cmdline) {
    void* tree = nullptr;
    EFI_STATUS status = efi_handover_devicetree_and_exit(image_handle, &tree, cmdline);
    // jump_to_kernel does not return, so the log line below is reached only when the hand-over
    // failed.
    if (status == EFI_SUCCESS) jump_to_kernel(kernel_address + kernel_entry_offset(), reinterpret_cast<uint64_t>(tree));
    efi_log(LOG_ERROR "ERROR: Failed to update FDT and exit boot services\n");
    return status;
}
