// The stub's one reference to the firmware.
#pragma once

#include "uefi/efi.h"

// Set by the entry point before anything else reaches the firmware; every
// service is read through it afresh at each use, never cached.
extern EFI_SYSTEM_TABLE* firmware_system_table;
