// The initial RAM disk from a LoadFile2 provider on the vendor media path.
#pragma once

#include "initrd/initrd_region.h"
#include "uefi/efi.h"

// Asks the provider for the RAM disk's size, allocates pages below the
// ceiling and has the provider fill them. On EFI_SUCCESS the region holds
// the block's address and the byte count delivered; the block then spans
// exactly length rounded up to 64 KiB. EFI_NOT_FOUND: no provider. Any other
// failure leaves nothing allocated.
EFI_STATUS efi_initrd_via_load_file2(InitrdRegion* region, uint64_t ceiling);
