/*
 * Installs a firmware runtime-properties table under its configuration-table GUID. The table is
 * copied into storage kept by the machine, so the returned reference stays valid.
 */
#include "simfw/rt_properties.h"

namespace simfw {

EFI_RT_PROPERTIES_TABLE& install_rt_properties_table(Machine& machine, UINT32 runtime_services_supported) {
    const EFI_RT_PROPERTIES_TABLE table = {kRtPropertiesTableVersion, sizeof(EFI_RT_PROPERTIES_TABLE),
                                           runtime_services_supported};
    auto* kept = static_cast<EFI_RT_PROPERTIES_TABLE*>(machine.keep(&table, sizeof table));
    machine.install_config_table(EFI_RT_PROPERTIES_TABLE_GUID, kept);
    return *kept;
}

}  // namespace simfw
