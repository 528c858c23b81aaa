/*
 * Finds a firmware configuration table by scanning the system table's entries in order and
 * comparing each VendorGuid byte for byte with the requested GUID.
 */
#include "firmware/config_table.h"

#include "firmware/system_table.h"
#include <string.h>

void* efi_lookup_config_table(EFI_GUID guid) {
    const int32_t count = static_cast<int32_t>(firmware_system_table->NumberOfTableEntries);
    const EFI_CONFIGURATION_TABLE* tables = firmware_system_table->ConfigurationTable;
    for (int32_t i = 0; i < count; i++) {
        if (memcmp(&tables[i].VendorGuid, &guid, sizeof(EFI_GUID)) == 0) return tables[i].VendorTable;
    }
    return nullptr;
}
