// The firmware's EFI_RT_PROPERTIES_TABLE, saying which runtime services stay
// usable after ExitBootServices.
#pragma once

#include "simfw/machine.h"

namespace simfw {

constexpr UINT16 kRtPropertiesTableVersion = 0x1;

// Installs a table (version 1, length 8) with this RuntimeServicesSupported
// mask, kept alive by the machine; returns it so a test can change it.
EFI_RT_PROPERTIES_TABLE& install_rt_properties_table(Machine& machine, UINT32 runtime_services_supported);

}  // namespace simfw
