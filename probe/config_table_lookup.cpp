/*
 * Walks the EFI configuration-table array named by the system table in the context and returns the
 * first entry whose GUID matches, or reports that address or its absence. Firmware pointers are
 * translated by physical_from_firmware_pointer before they are read.
 */
#include "config_table_lookup.h"

#include "memory_map_view.h"
#include "probe_layout.h"
#include "report.h"
#include "uefi/efi_system_table.h"

namespace {

// More than any firmware installs; guards the walk against a garbage count.
constexpr uint64_t MAX_CONFIGURATION_TABLES = 256;

}  // namespace

uint64_t find_config_table(const ProbeContext& context, const EFI_GUID& guid) {
    // 0 means that no system table address was recorded.
    if (context.system_table == 0) return 0;
    const auto* table = reinterpret_cast<const EFI_SYSTEM_TABLE*>(context.system_table);
    // A wrong signature means the address is not a system table, so nothing behind it is read.
    if (table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE) return 0;
    if (table->NumberOfTableEntries > MAX_CONFIGURATION_TABLES) return 0;
    const auto* tables = reinterpret_cast<const EFI_CONFIGURATION_TABLE*>(
        physical_from_firmware_pointer(context, probe_address(table->ConfigurationTable)));
    // The first match wins; later tables with the same GUID are never seen.
    for (uint64_t i = 0; i < table->NumberOfTableEntries; i++)
        if (efi_guid_equal(tables[i].VendorGuid, guid))
            return physical_from_firmware_pointer(context, probe_address(tables[i].VendorTable));
    return 0;
}

uint64_t find_and_report_config_table(const ProbeContext& context, const EFI_GUID& guid, const char* key) {
    const uint64_t address = find_config_table(context, guid);
    // A table found at address 0 could not be told apart from a missing one.
    if (address == 0) report_text(key, "absent");
    else report_hex(key, address);
    return address;
}
