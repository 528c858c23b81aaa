// Lookup of a firmware configuration table by GUID.
#pragma once

#include "uefi/efi.h"

// The VendorTable of the first entry with this GUID, or NULL.
void* efi_lookup_config_table(EFI_GUID guid);
