/*
 * Chooses the display that will carry the kernel's framebuffer and fills the screen table from it.
 * efi_fill_screen_table allocates a buffer of the probed size, lists the protocol's handles into
 * it and passes them to efi_select_display_and_describe. That function picks a display, applies
 * display_request to it through efi_apply_display_request, and only then describes the mode that
 * results. Once the allocation succeeds, the buffer is freed on both paths.
 */
#include "video/display_select.h"

#include "firmware/system_table.h"
#include "video/mode_choice.h"
#include "video/mode_query.h"
#include "video/screen_describe.h"

EFI_STATUS efi_fill_screen_table(ScreenTable* screen, const EFI_GUID* protocol, UINTN size) {
    EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
    EFI_HANDLE* handles = nullptr;
    EFI_STATUS status = bs->AllocatePool(EfiLoaderData, size, reinterpret_cast<void**>(&handles));
    if (EFI_ERROR(status)) return status;

    // LocateHandle can update size to the bytes it wrote; that updated size, not the probed one,
    // sets how many handles are scanned.
    status = bs->LocateHandle(ByProtocol, protocol, nullptr, &size, handles);
    if (!EFI_ERROR(status)) status = efi_select_display_and_describe(screen, protocol, size, handles);
    bs->FreePool(handles);
    return status;
}

EFI_STATUS efi_select_display_and_describe(ScreenTable* screen, const EFI_GUID* protocol, UINTN size,
                                           EFI_HANDLE* handles) {
    EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
    EFI_GRAPHICS_OUTPUT_PROTOCOL* chosen = nullptr;
    // For example, 24 bytes of 8-byte handles give three handles.
    const UINTN count = size / sizeof(EFI_HANDLE);
    for (UINTN i = 0; i < count; i++) {
        EFI_GRAPHICS_OUTPUT_PROTOCOL* display = nullptr;
        if (EFI_ERROR(bs->HandleProtocol(handles[i], protocol, reinterpret_cast<void**>(&display)))) continue;
        // Usability is judged on the display's current mode, before any mode change.
        if (!pixel_format_usable(display->Mode->Info->PixelFormat)) continue;
        void* console_device = nullptr;
        // A usable console output device wins at once. Otherwise the first usable display is kept,
        // and later non-console displays don't replace it.
        if (!EFI_ERROR(bs->HandleProtocol(handles[i], &EFI_CONSOLE_OUT_DEVICE_GUID, &console_device))) {
            chosen = display;
            break;
        }
        if (!chosen) chosen = display;
    }
    if (!chosen) return EFI_NOT_FOUND;

    efi_apply_display_request(chosen);
    // Describing after the request is applied makes the table show the mode actually in effect,
    // including the kept mode when SetMode fails.
    describe_display_mode(screen, chosen->Mode);
    return EFI_SUCCESS;
}
