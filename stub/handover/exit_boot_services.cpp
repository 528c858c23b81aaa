/*
 * Allocates the runtime map buffer and drives the exit from boot services. efi_leave_boot_services
 * may quiesce PCI, then snapshots the memory map and lets the callback act on it. It then calls
 * ExitBootServices with the snapshot's key, rereading the map and rerunning the callback once if
 * that key is refused.
 */
#include "handover/exit_boot_services.h"

#include "cmdline/stub_options.h"
#include "firmware/system_table.h"
#include "handover/pci_quiesce.h"

EFI_STATUS efi_runtime_map_buffer_alloc(EFI_MEMORY_DESCRIPTOR** buffer, uint64_t* descriptor_size,
                                        uint32_t* descriptor_version, uint64_t* buffer_size) {
    EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
    UINTN size = 0;
    UINTN key = 0;
    // A probe with no buffer should answer EFI_BUFFER_TOO_SMALL with the needed size and
    // descriptor layout; any other answer counts as failure.
    if (bs->GetMemoryMap(&size, nullptr, &key, descriptor_size, descriptor_version) != EFI_BUFFER_TOO_SMALL)
        return EFI_LOAD_ERROR;
    *buffer_size = size;
    return bs->AllocatePool(EfiLoaderData, size, reinterpret_cast<void**>(buffer));
}

EFI_STATUS efi_leave_boot_services(EFI_HANDLE image_handle, void* context, exit_callback_fn callback) {
    EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
    if (stub_option_flags.disable_early_pci_dma) efi_quiesce_pci_bridges();

    MemoryMapSnapshot* map = nullptr;
    EFI_STATUS status = efi_snapshot_memory_map(&map, true);
    if (EFI_ERROR(status)) return status;

    status = callback(map, context);
    // On callback failure the memory-map configuration table is uninstalled and the snapshot
    // freed.
    if (EFI_ERROR(status)) {
        bs->InstallConfigurationTable(&HALVO_EFI_MEMORY_MAP_TABLE_GUID, nullptr);
        bs->FreePool(map);
        return status;
    }

    status = bs->ExitBootServices(image_handle, map->MapKey);
    // Only EFI_INVALID_PARAMETER, the stale-key case, is retried.
    if (status != EFI_INVALID_PARAMETER) return status;

    // The key went stale (something allocated or freed in between): read the
    // map again into the spare room of the same snapshot and try once more.
    status = efi_read_memory_map_into(map);
    if (EFI_ERROR(status)) return status;
    status = callback(map, context);
    if (EFI_ERROR(status)) return status;
    return bs->ExitBootServices(image_handle, map->MapKey);
}
