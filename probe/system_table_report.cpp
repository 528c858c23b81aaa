/*
 * Reads the system table at the /chosen address and reports its header fields. It then lists every
 * configuration table with its GUID, its address and, for known GUIDs, a short name. The
 * configuration-table pointer is translated through the published map when runtime regions were
 * remapped, so this relies on report_memory_map having set memory_map_usable first. It also checks
 * that the stub's memory-map table is installed and, when /chosen describes a map, that the
 * table's address is the record's.
 */
#include "system_table_report.h"

#include "memory_map_view.h"
#include "probe_layout.h"
#include "report.h"
#include "screen_report.h"
#include "uefi/efi_guids.h"
#include "uefi/efi_system_table.h"

namespace {

// More than any firmware installs; guards the walk against a garbage count.
constexpr uint64_t MAX_CONFIGURATION_TABLES = 256;

constexpr EFI_GUID ACPI_20_TABLE_GUID = {
    0x8868e871, 0xe4f1, 0x11d3, {0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81}};
constexpr EFI_GUID SMBIOS3_TABLE_GUID = {
    0xf2fd1544, 0x9794, 0x4a2c, {0x99, 0x2e, 0xe5, 0xbb, 0xcf, 0x20, 0xe3, 0x94}};

// A short name for the tables tests look for; other GUIDs stand alone.
const char* table_name(const EFI_GUID& guid) {
    // The first match decides; a GUID that matches none is printed without a name.
    if (efi_guid_equal(guid, HALVO_EFI_MEMORY_MAP_TABLE_GUID)) return "halvo-memory-map";
    if (efi_guid_equal(guid, HALVO_EFI_RESERVATION_TABLE_GUID)) return "halvo-reservation";
    if (efi_guid_equal(guid, HALVO_EFI_SEED_TABLE_GUID)) return "halvo-seed";
    if (efi_guid_equal(guid, HALVO_EFI_EVENT_LOG_TABLE_GUID)) return "halvo-event-log";
    if (efi_guid_equal(guid, PROBE_SCREEN_TABLE_GUID)) return "halvo-screen";
    if (efi_guid_equal(guid, HALVO_EFI_INITRD_MEDIA_GUID)) return "halvo-initrd";
    if (efi_guid_equal(guid, EFI_DTB_TABLE_GUID)) return "dtb";
    if (efi_guid_equal(guid, EFI_TCG2_FINAL_EVENTS_TABLE_GUID)) return "tcg2-final-events";
    if (efi_guid_equal(guid, EFI_RT_PROPERTIES_TABLE_GUID)) return "rt-properties";
    if (efi_guid_equal(guid, ACPI_20_TABLE_GUID)) return "acpi20";
    if (efi_guid_equal(guid, SMBIOS3_TABLE_GUID)) return "smbios3";
    return nullptr;
}

// The registry form: 8-4-4-4-12 lower-case hex digits.
void write_guid(ReportLine& line, const EFI_GUID& guid) {
    // Data1 to Data3 are integers, so each is split most significant byte first to print in
    // registry order. For example, 0x12345678 prints "12345678", where its little-endian memory
    // would print "78563412".
    const uint8_t data1[4] = {static_cast<uint8_t>(guid.Data1 >> 24), static_cast<uint8_t>(guid.Data1 >> 16),
                              static_cast<uint8_t>(guid.Data1 >> 8), static_cast<uint8_t>(guid.Data1)};
    const uint8_t data2[2] = {static_cast<uint8_t>(guid.Data2 >> 8), static_cast<uint8_t>(guid.Data2)};
    const uint8_t data3[2] = {static_cast<uint8_t>(guid.Data3 >> 8), static_cast<uint8_t>(guid.Data3)};
    line.hex_bytes(data1, 4).text("-").hex_bytes(data2, 2).text("-").hex_bytes(data3, 2).text("-");
    // Data4 is already bytes in print order, split 2 and 6 for the last two groups.
    line.hex_bytes(guid.Data4, 2).text("-").hex_bytes(guid.Data4 + 2, 6);
}

void report_configuration_tables(const ProbeContext& context, const EFI_CONFIGURATION_TABLE* tables,
                                 uint64_t count) {
    bool memory_map_found = false;
    for (uint64_t i = 0; i < count; i++) {
        const EFI_CONFIGURATION_TABLE& table = tables[i];
        const uint64_t address = probe_address(table.VendorTable);
        {
            ReportLine line("config_table", i);
            write_guid(line, table.VendorGuid);
            line.text(" ").hex(address);
            if (const char* name = table_name(table.VendorGuid)) line.text(" ").text(name);
        }
        // Only the first memory-map table is compared; any later one is listed but not checked.
        if (efi_guid_equal(table.VendorGuid, HALVO_EFI_MEMORY_MAP_TABLE_GUID) && !memory_map_found) {
            memory_map_found = true;
            // With no /chosen description there is nothing to compare with, yet a found table
            // still avoids the "absent" failure.
            if (context.memory_map_described) {
                const bool matches = address == probe_address(published_memory_map(context));
                report_yes_no("mmap.table_matches_chosen", matches);
                if (!matches) report_failed_check("memory_map_table");
            }
        }
    }
    // This fails even when /chosen describes no map.
    if (!memory_map_found) {
        report_text("mmap.table_matches_chosen", "absent");
        report_failed_check("memory_map_table");
    }
}

}  // namespace

void report_system_table(const ProbeContext& context) {
    if (context.system_table == 0) return;
    const auto* table = reinterpret_cast<const EFI_SYSTEM_TABLE*>(context.system_table);
    const bool signed_right = table->Hdr.Signature == EFI_SYSTEM_TABLE_SIGNATURE;
    report_yes_no("systab.signature", signed_right);
    if (!signed_right) {
        report_failed_check("system_table");
        return;
    }
    report_hex("systab.revision", table->Hdr.Revision);
    report_hex("systab.boot_services", probe_address(table->BootServices));
    report_hex("systab.runtime_services", probe_address(table->RuntimeServices));
    report_hex("systab.config_tables_pointer", probe_address(table->ConfigurationTable));
    const uint64_t count = table->NumberOfTableEntries;
    report_dec("systab.config_tables", count);
    // A count above 256 fails before the walk, so the loop stays bounded.
    if (count > MAX_CONFIGURATION_TABLES) {
        report_failed_check("system_table");
        return;
    }
    // Translated back when the firmware switched it to a virtual address; left unchanged
    // otherwise, or while the map is not usable.
    const uint64_t tables = physical_from_firmware_pointer(context, probe_address(table->ConfigurationTable));
    report_configuration_tables(context, reinterpret_cast<const EFI_CONFIGURATION_TABLE*>(tables), count);
}
