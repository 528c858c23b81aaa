#include "initrd/initrd_publish.h"

#include "cmdline/stub_options.h"
#include "firmware/console_log.h"
#include "firmware/page_alloc.h"
#include "firmware/system_table.h"
#include "initrd/initrd_load_file2.h"
#include "initrd/measure_event.h"
#include "initrd/option_files.h"

namespace {

// "initrd=" in 16-bit units, without a NUL: the option the files are named by.
const CHAR16 initrd_option[] = {'i', 'n', 'i', 't', 'r', 'd', '='};

EFI_STATUS report_failure(EFI_STATUS status) {
    efi_log(LOG_ERROR "ERROR: Failed to load initrd: 0x%lx\n", status);
    return status;
}

}  // namespace

EFI_STATUS efi_initrd_load_and_publish(EFI_LOADED_IMAGE_PROTOCOL* loaded_image, uint64_t soft_limit,
                                       uint64_t hard_limit, InitrdRegion** out) {
    if (stub_option_flags.noinitrd) return EFI_SUCCESS;

    InitrdRegion region{};
    EFI_STATUS status = efi_initrd_via_load_file2(&region, hard_limit);
    if (status == EFI_SUCCESS) {
        // A provider that delivered nothing has had its whole block given
        // back: no RAM disk, and no table naming memory that is not ours
        // (as for "initrd=" files that are all empty).
        if (region.length == 0) return EFI_SUCCESS;
        efi_log(LOG_INFO "Loaded initrd from HALVO_EFI_INITRD_MEDIA_GUID device path\n");
    } else if (status == EFI_NOT_FOUND) {
        // No provider: the files named on the command line, if any.
        if (!loaded_image) return EFI_SUCCESS;
        status = efi_load_option_files(loaded_image, initrd_option, sizeof(initrd_option), soft_limit, hard_limit,
                                       &region.address, &region.length);
        if (status == EFI_UNSUPPORTED || status == EFI_NOT_READY) return EFI_SUCCESS;
        if (status != EFI_SUCCESS) return report_failure(status);
        efi_log(LOG_INFO "Loaded initrd from command line option\n");
    } else {
        return report_failure(status);
    }

    // Never empty here. Measured before it is published: a failed
    // publication leaves the measurement standing.
    if (efi_measure_event_data(reinterpret_cast<const void*>(region.address), region.length, MEASURED_INITRD) ==
        EFI_SUCCESS)
        efi_log(LOG_INFO "Measured initrd data into PCR 9\n");

    EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
    InitrdRegion* record = nullptr;
    status = bs->AllocatePool(EfiLoaderData, sizeof(InitrdRegion), reinterpret_cast<void**>(&record));
    if (EFI_ERROR(status)) {
        efi_release_pages(region.length, region.address);
        return report_failure(status);
    }
    record->address = region.address;
    record->length = region.length;
    status = bs->InstallConfigurationTable(&HALVO_EFI_INITRD_MEDIA_GUID, record);
    if (EFI_ERROR(status)) {
        bs->FreePool(record);
        efi_release_pages(region.length, region.address);
        return report_failure(status);
    }
    if (out) *out = record;
    return EFI_SUCCESS;
}
