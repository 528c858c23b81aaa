// Choosing the display the kernel will use and describing its framebuffer in
// the screen-information table.
#pragma once

#include "tables/screen_table.h"
#include "uefi/efi.h"

// Fetches the handles of `protocol` (size: the byte size that a LocateHandle
// probe reported) and describes the chosen display in screen. EFI_SUCCESS
// when the table describes a display; otherwise the table is untouched and
// the status (of AllocatePool, LocateHandle, or EFI_NOT_FOUND when no display
// is usable) tells the caller to remove it. Prints nothing on failure.
EFI_STATUS efi_fill_screen_table(ScreenTable* screen, const EFI_GUID* protocol, UINTN size);

// Chooses among the size / 8 handles: the first usable display (one whose
// current mode has a linear framebuffer) that is the console's output device,
// else the first usable one. Sets the requested mode on it and describes the
// result. EFI_NOT_FOUND, silently, when no display is usable.
EFI_STATUS efi_select_display_and_describe(ScreenTable* screen, const EFI_GUID* protocol, UINTN size,
                                           EFI_HANDLE* handles);
