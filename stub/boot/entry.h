// The image's PE entry point, called once by the firmware.
#pragma once

#include "uefi/efi.h"

extern "C" EFI_STATUS efi_app_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table);
