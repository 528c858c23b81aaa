// Opening the volume that a device-path text names, through the firmware's
// EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL.
#pragma once

#include "initrd/file_info_buffer.h"
#include "uefi/efi.h"

// The firmware's text-to-path protocol once found; asked for again while null.
extern EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* cached_text_to_path;

// FileName of info holds the text. On EFI_SUCCESS *root is the opened root
// directory of the volume the text begins with, and FileName the file path
// on it. EFI_UNSUPPORTED: no text-to-path protocol. EFI_NOT_FOUND: the text
// leads to no volume. EFI_LOAD_ERROR: the volume is followed by something
// other than a file path (after a warning). Otherwise OpenVolume's failure
// (after an error). The converted path is given back to the firmware.
EFI_STATUS efi_open_volume_by_path_text(EFI_FILE_PROTOCOL** root, FileInfoBuffer* info);
