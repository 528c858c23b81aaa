/*
 * Forwards a variable read straight to the firmware's runtime GetVariable service and adds nothing
 * of its own.
 */
#include "firmware/variables.h"

#include "firmware/system_table.h"

EFI_STATUS efi_read_variable(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes, UINTN* data_size,
                             void* data) {
    return firmware_system_table->RuntimeServices->GetVariable(name, vendor, attributes, data_size, data);
}
