// InstallConfigurationTable and the system table's ConfigurationTable array.
#include "simfw/state.h"

namespace simfw {

// A GUID already present has its table replaced in place, or its entry removed when table is null;
// a null table for an absent GUID gives EFI_NOT_FOUND. Every change refreshes the system table
// CRC.
EFI_STATUS install_table(Machine::State& s, const EFI_GUID& guid, void* table) {
    auto& tables = s.config_tables;
    for (size_t i = 0; i < tables.size(); i++) {
        if (!efi_guid_equal(tables[i].VendorGuid, guid)) continue;
        if (table) {
            tables[i].VendorTable = table;
        } else {
            // Erasing keeps the remaining tables in their order.
            tables.erase(tables.begin() + static_cast<long>(i));
        }
        refresh_system_table_crc(s);
        return EFI_SUCCESS;
    }
    if (!table) return EFI_NOT_FOUND;
    // A new array each time, as firmware reallocates it: code holding on to
    // the old ConfigurationTable pointer reads freed memory.
    std::vector<EFI_CONFIGURATION_TABLE> grown;
    // Building a separate vector and moving it over always yields a new buffer, even when the old
    // vector had spare capacity, so the old array is released.
    grown.reserve(tables.size() + 1);
    grown = tables;
    grown.push_back({guid, table});
    tables = std::move(grown);
    refresh_system_table_crc(s);
    return EFI_SUCCESS;
}

namespace {

EFI_STATUS install_configuration_table(const EFI_GUID* guid, void* table) {
    SIMFW_ENTER(Service::InstallConfigurationTable);
    if (guid == nullptr) return EFI_INVALID_PARAMETER;
    return install_table(current_state(), *guid, table);
}

}  // namespace

void install_config_table_services(Machine::State& s) { s.bs.InstallConfigurationTable = install_configuration_table; }

void Machine::install_config_table(const EFI_GUID& guid, void* table) {
    // Only additions and replacements go through here; a null table is reported as a test failure
    // and nothing changes.
    if (!table) {
        ADD_FAILURE() << "simfw: install_config_table with a null table; tables are removed by the code under test";
        return;
    }
    install_table(*state_, guid, table);
}

// Returns the first table with a matching GUID, or null when none is installed.
void* Machine::config_table(const EFI_GUID& guid) const {
    for (const EFI_CONFIGURATION_TABLE& t : state_->config_tables)
        if (efi_guid_equal(t.VendorGuid, guid)) return t.VendorTable;
    return nullptr;
}

UINTN Machine::config_table_count() const { return state_->config_tables.size(); }

}  // namespace simfw
