// The command-line step of the boot: the UTF-8 command line from the load
// options, with the stub's own options applied.
#pragma once

#include "uefi/efi.h"

// On success *cmdline receives the command line, a pool string that the
// caller owns and frees with FreePool (possibly the empty string). On failure
// nothing is stored and nothing stays allocated.
EFI_STATUS efi_cmdline_acquire(const EFI_LOADED_IMAGE_PROTOCOL* loaded_image, char** cmdline);
