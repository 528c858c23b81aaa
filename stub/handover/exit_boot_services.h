// Leaving the firmware's boot services with the final memory map.
#pragma once

#include "firmware/memory_map.h"
#include "uefi/efi.h"

// Runs before each ExitBootServices call, while boot services still exist;
// it must allocate nothing.
typedef EFI_STATUS (*exit_callback_fn)(MemoryMapSnapshot* final_map, void* context);

// Sized from a probe of the current map, with no spare room; buffer_size
// receives that size.
EFI_STATUS efi_runtime_map_buffer_alloc(EFI_MEMORY_DESCRIPTOR** buffer, uint64_t* descriptor_size,
                                        uint32_t* descriptor_version, uint64_t* buffer_size);

// EFI_SUCCESS means ExitBootServices succeeded; a stale map key is retried once.
EFI_STATUS efi_leave_boot_services(EFI_HANDLE image_handle, void* context, exit_callback_fn callback);
