// Everything of our UEFI definitions in one include.
#pragma once

#include "efi_base.h"
#include "efi_boot_services.h"
#include "efi_console.h"
#include "efi_device_path.h"
#include "efi_file.h"
#include "efi_graphics_output.h"
#include "efi_guids.h"
#include "efi_loaded_image.h"
#include "efi_measurement.h"
#include "efi_memory_attribute.h"
#include "efi_pci_io.h"
#include "efi_rng.h"
#include "efi_runtime_services.h"
#include "efi_system_table.h"
