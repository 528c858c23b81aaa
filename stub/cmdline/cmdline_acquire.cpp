#include "cmdline/cmdline_acquire.h"

#include "cmdline/cmdline_builtin.h"
#include "cmdline/cmdline_convert.h"
#include "cmdline/option_scanner.h"
#include "firmware/console_log.h"
#include "firmware/system_table.h"

EFI_STATUS efi_cmdline_acquire(const EFI_LOADED_IMAGE_PROTOCOL* loaded_image, char** cmdline) {
    char* line = efi_load_options_to_utf8(loaded_image);
    if (!line) {
        efi_log(LOG_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
        return EFI_OUT_OF_RESOURCES;
    }

    EFI_STATUS status = efi_scan_stub_options(line);
    // An empty line falls back to the built-in default for the options
    // only; the kernel still gets the empty line.
    if (!EFI_ERROR(status) && line[0] == '\0') status = efi_scan_stub_options(builtin_cmdline_utf8);
    if (EFI_ERROR(status)) {
        efi_log(LOG_ERROR "ERROR: Failed to parse options\n");
        firmware_system_table->BootServices->FreePool(line);
        return status;
    }

    *cmdline = line;
    return EFI_SUCCESS;
}
