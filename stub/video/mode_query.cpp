/*
 * Copies one mode's information out of the record QueryMode allocates and returns that record to
 * the pool, so callers keep only their own copy.
 */
#include "video/mode_query.h"

#include "firmware/system_table.h"

EFI_STATUS efi_query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* display, uint32_t mode,
                          EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* record = nullptr;
    const EFI_STATUS status = display->QueryMode(display, mode, &size, &record);
    if (EFI_ERROR(status)) return status;
    *info = *record;
    // The copy takes the fixed 36-byte record and does not consult size. The record is freed only
    // after it has been copied.
    firmware_system_table->BootServices->FreePool(record);
    return EFI_SUCCESS;
}
