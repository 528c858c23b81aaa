// The hand-over proper: device tree, exit from boot services, runtime virtual
// map and the branch into the kernel.
#pragma once

#include "firmware/memory_map.h"
#include "uefi/efi.h"

// Context of the exit callback; lives on the stack until the branch.
struct HandoverRecord {
    MemoryMapSnapshot* final_map;
    EFI_MEMORY_DESCRIPTOR* runtime_descriptors;
    int32_t runtime_count;
    void* devicetree;
    // Descriptors the runtime map has room for (sized by a probe of the map).
    uint64_t runtime_capacity;
};

// Returns only when the hand-over failed.
EFI_STATUS efi_leave_firmware_and_jump(EFI_HANDLE image_handle, uint64_t kernel_address, const char* cmdline);

// On EFI_SUCCESS the boot services are gone and *devicetree holds the tree.
EFI_STATUS efi_handover_devicetree_and_exit(EFI_HANDLE image_handle, void** devicetree, const char* cmdline);

EFI_STATUS on_final_memory_map(MemoryMapSnapshot* final_map, void* record);

uint64_t kernel_entry_offset();
