// The scanner of the stub's own options on the kernel command line:
// "nokaslr", "quiet", "noinitrd", "efi=<list>", "video=efifb:<items>", and
// "--", which ends the scan. It sets stub_option_flags, stub_log_threshold
// and display_request; the text it is given is never changed.
#pragma once

#include "uefi/efi.h"

// Scans a copy of at most the first 2047 bytes of line (a null line is
// accepted and changes nothing). Returns EFI_SUCCESS, or the status of the
// failed pool allocation, in which case no option has been applied.
EFI_STATUS efi_scan_stub_options(const char* line);

// True when one of the ','-separated items of list equals name exactly;
// items are not trimmed.
bool comma_list_contains(const char* list, const char* name);
