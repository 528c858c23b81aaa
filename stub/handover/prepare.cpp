/*
 * Runs the pre-hand-over steps in a fixed order: screen information when graphics exists, the
 * event log, the initial RAM disk, the seed table, the virtual-mapping decision, and an empty
 * memory-reservation list. Then it hands over. The novamap flag that efi_check_runtime_properties
 * may set is read by the hand-over, so the check must come before it.
 */
#include "handover/prepare.h"

#include "cmdline/stub_options.h"
#include "firmware/config_table.h"
#include "firmware/console_log.h"
#include "firmware/system_table.h"
#include "handover/handover.h"
#include "initrd/initrd_publish.h"
#include "tables/event_log_table.h"
#include "tables/screen_table.h"
#include "tables/seed_table.h"
#include "video/display_select.h"

// Always passes.
EFI_STATUS platform_precheck() { return EFI_SUCCESS; }

void efi_check_runtime_properties() {
    const auto* table = static_cast<const EFI_RT_PROPERTIES_TABLE*>(efi_lookup_config_table(EFI_RT_PROPERTIES_TABLE_GUID));
    // Without a properties table every runtime service is taken as supported, so novamap stays as
    // the command line left it.
    const uint32_t supported = table ? table->RuntimeServicesSupported & EFI_RT_SUPPORTED_ALL : EFI_RT_SUPPORTED_ALL;
    if (!(supported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP)) stub_option_flags.novamap = 1;
}

void efi_install_memreserve_head() {
    EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
    MemReserveHead* head = nullptr;
    if (EFI_ERROR(bs->AllocatePool(EfiLoaderData, sizeof(MemReserveHead), reinterpret_cast<void**>(&head)))) {
        efi_log(LOG_ERROR "ERROR: Failed to allocate memreserve entry!\n");
        return;
    }
    // With all fields zero, the list starts empty.
    head->word_0 = 0;
    head->qword_8 = 0;
    head->word_4 = 0;
    if (EFI_ERROR(bs->InstallConfigurationTable(&HALVO_EFI_RESERVATION_TABLE_GUID, head))) {
        efi_log(LOG_ERROR "ERROR: Failed to install memreserve config table!\n");
        // On a failed install the head is freed and the boot goes on without the table.
        bs->FreePool(head);
    }
}

EFI_STATUS efi_prepare_and_handover(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                                    uint64_t kernel_address, const char* cmdline) {
    EFI_STATUS status = platform_precheck();
    if (status != EFI_SUCCESS) return status;

    // Screen information: only when a graphics output exists. A table that
    // could not be filled is removed at once; the boot goes on without one.
    ScreenTable* screen = nullptr;
    UINTN handle_bytes = 0;
    // A bufferless probe returns EFI_BUFFER_TOO_SMALL only when some graphics handle exists;
    // handle_bytes then holds the size of the handle list.
    if (firmware_system_table->BootServices->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr,
                                                          &handle_bytes, nullptr) == EFI_BUFFER_TOO_SMALL) {
        screen = efi_screen_table_obtain();
        if (screen && efi_fill_screen_table(screen, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, handle_bytes) != EFI_SUCCESS) {
            efi_screen_table_destroy(screen);
            screen = nullptr;
        }
    }
    efi_collect_event_log();
    // Initial RAM disk, with no soft ceiling; it reports its own failures.
    efi_initrd_load_and_publish(loaded_image, INITRD_NO_SOFT_LIMIT, initrd_hard_limit(kernel_address), nullptr);
    efi_publish_seed_table();

    efi_check_runtime_properties();
    efi_install_memreserve_head();

    status = efi_leave_firmware_and_jump(image_handle, kernel_address, cmdline);

    // The hand-over failed: the kernel will not read the screen table.
    efi_screen_table_destroy(screen);
    return status;
}
