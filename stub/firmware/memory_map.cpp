/*
 * Fills a MemoryMapSnapshot record from GetMemoryMap. A zero-size probe gives the needed size,
 * spare descriptor room is added, and the record is allocated and, if asked, published as a
 * configuration table before the real read.
 */
#include "firmware/memory_map.h"

#include "firmware/system_table.h"

EFI_STATUS efi_read_memory_map_into(MemoryMapSnapshot* map) {
    // GetMemoryMap overwrites the size with the bytes used, so the full capacity is offered again
    // on every read.
    map->MemoryMapSize = map->MapCapacity;
    return firmware_system_table->BootServices->GetMemoryMap(
        &map->MemoryMapSize, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map->MemoryMap), &map->MapKey,
        &map->DescriptorSize, &map->DescriptorVersion);
}

EFI_STATUS efi_snapshot_memory_map(MemoryMapSnapshot** snapshot, bool install) {
    EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;

    UINTN probe_size = 0;
    UINTN key = 0;
    UINTN desc_size = 0;
    UINT32 desc_version = 0;
    // With size 0 the firmware must answer EFI_BUFFER_TOO_SMALL; any other answer is treated as a
    // load error.
    if (bs->GetMemoryMap(&probe_size, nullptr, &key, &desc_size, &desc_version) != EFI_BUFFER_TOO_SMALL)
        return EFI_LOAD_ERROR;

    // Example: a 4800-byte probe with 48-byte descriptors gives 4800 + 32 * 48 = 6336 bytes.
    const UINT64 capacity = probe_size + MEMORY_MAP_SPARE_DESCRIPTORS * desc_size;
    MemoryMapSnapshot* map = nullptr;
    EFI_STATUS status = bs->AllocatePool(install ? EfiACPIReclaimMemory : EfiLoaderData,
                                         sizeof(MemoryMapSnapshot) + capacity, reinterpret_cast<void**>(&map));
    if (EFI_ERROR(status)) return status;

    if (install) {
        status = bs->InstallConfigurationTable(&HALVO_EFI_MEMORY_MAP_TABLE_GUID, map);
        if (EFI_ERROR(status)) {
            bs->FreePool(map);
            return status;
        }
    }

    map->MapCapacity = capacity;
    status = efi_read_memory_map_into(map);
    if (EFI_ERROR(status)) {
        // Installing nullptr under the same GUID removes the table entry before the record is
        // freed.
        if (install) bs->InstallConfigurationTable(&HALVO_EFI_MEMORY_MAP_TABLE_GUID, nullptr);
        bs->FreePool(map);
        return status;
    }
    *snapshot = map;
    return EFI_SUCCESS;
}
