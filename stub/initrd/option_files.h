// The initial RAM disk from files named in the load options: every file
// after an occurrence of the option text, read in order into one page block.
#pragma once

#include "uefi/efi.h"

// Searches the loaded image's raw 16-bit load options (the built-in command
// line when they are empty) for option_text (option_bytes bytes, no NUL)
// and appends each named file, from the volume its device-path text names or
// else from the boot volume, to one block of EfiLoaderData pages. Pages are
// taken below soft_limit first when it lies below hard_limit, else below
// hard_limit. EFI_SUCCESS: *address_out and *length_out hold the block and
// the byte count. EFI_NOT_READY: nothing loaded (address 0, length 0). Any
// other status: a step failed, after its message; nothing stays allocated
// and the outputs are untouched.
EFI_STATUS efi_load_option_files(EFI_LOADED_IMAGE_PROTOCOL* loaded_image, const CHAR16* option_text,
                                 uint64_t option_bytes, uint64_t soft_limit, uint64_t hard_limit,
                                 uint64_t* address_out, uint64_t* length_out);
