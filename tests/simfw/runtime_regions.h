// Runtime memory that firmware hands out while the stub runs (a runtime
// driver allocating as it goes): grows the map by runtime descriptors.
#pragma once

#include "simfw/machine.h"

namespace simfw {

// Carves n single pages from the top of the highest free range, alternately
// EfiRuntimeServicesData and EfiRuntimeServicesCode with EFI_MEMORY_RUNTIME,
// so the map gains exactly n runtime descriptors (and the key changes).
// Firmware-owned: not part of holdings(). Returns the lowest page's address.
EFI_PHYSICAL_ADDRESS add_runtime_descriptors(Machine& machine, unsigned n);

}  // namespace simfw
