#include "tables/screen_table.h"

#include "firmware/memory_copy.h"
#include "firmware/system_table.h"

EFI_GUID HALVO_EFI_SCREEN_TABLE_GUID = {
    0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};

ScreenTable* efi_screen_table_obtain() { return efi_screen_table_create(); }

ScreenTable* efi_screen_table_create() {
    EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
    ScreenTable* table = nullptr;
    if (EFI_ERROR(bs->AllocatePool(EfiACPIReclaimMemory, sizeof(ScreenTable), reinterpret_cast<void**>(&table))))
        return nullptr;
    fill_memory(table, 0, sizeof(ScreenTable));
    if (EFI_ERROR(bs->InstallConfigurationTable(&HALVO_EFI_SCREEN_TABLE_GUID, table))) {
        bs->FreePool(table);
        return nullptr;
    }
    return table;
}

void efi_screen_table_destroy(ScreenTable* table) {
    if (!table) return;
    EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
    // The entry goes first, so the firmware's array never points at freed
    // memory. An entry already gone (EFI_NOT_FOUND) points at nothing; any
    // other failure may leave it in place, and then the table is rather kept
    // (64 bytes) than freed under it.
    const EFI_STATUS status = bs->InstallConfigurationTable(&HALVO_EFI_SCREEN_TABLE_GUID, nullptr);
    if (EFI_ERROR(status) && status != EFI_NOT_FOUND) return;
    bs->FreePool(table);
}
