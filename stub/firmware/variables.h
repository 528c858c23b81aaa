// The plain door to the runtime service GetVariable.
#pragma once

#include "uefi/efi.h"

EFI_STATUS efi_read_variable(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes, UINTN* data_size,
                             void* data);
