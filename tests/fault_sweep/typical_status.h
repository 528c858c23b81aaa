// The status UEFI lists as the typical failure of each service.
#pragma once

#include "simfw/service.h"
#include "uefi/efi.h"

namespace fault_sweep {

EFI_STATUS typical_failure(simfw::Service service);

}  // namespace fault_sweep
