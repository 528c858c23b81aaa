/*
 * Works out the mode number that display_request asks for and sets it. efi_apply_display_request
 * dispatches on the request's kind to one chooser. Each chooser returns a mode number and falls
 * back to the display's current mode when nothing fits, which lets the apply step skip SetMode
 * when the choice equals the current mode. Other modes are read through efi_query_mode and
 * filtered with pixel_format_usable; the current mode's information comes straight from
 * Mode->Info.
 */
#include "video/mode_choice.h"

#include "firmware/console_log.h"
#include "video/display_request.h"
#include "video/mode_list.h"
#include "video/mode_query.h"
#include "video/pixel_masks.h"

namespace {

// Width and height must match exactly, while pixel_format -1 and depth 0 match anything. Width is
// read through the union, which holds width for a Resolution request.
bool matches_request(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
    const DisplayRequest& want = display_request;
    if (info.HorizontalResolution != want.width || info.VerticalResolution != want.height) return false;
    if (want.pixel_format >= 0 && static_cast<uint32_t>(want.pixel_format) != info.PixelFormat) return false;
    // Every format other than PixelBitMask has depth 32. So "1024x768-24" can only match a
    // PixelBitMask mode whose masks span 24 bits.
    return want.depth == 0 || want.depth == mode_depth_from_masks(info.PixelFormat, info.PixelInformation);
}

uint32_t area_of(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
    // For example, 1920 × 1080 gives 2073600.
    return info.HorizontalResolution * info.VerticalResolution;
}

}  // namespace

uint32_t efi_find_mode_matching_resolution(EFI_GRAPHICS_OUTPUT_PROTOCOL* display) {
    const uint32_t current = display->Mode->Mode;
    if (matches_request(*display->Mode->Info)) return current;

    const uint32_t max_mode = display->Mode->MaxMode;
    for (uint32_t i = 0; i < max_mode; i++) {
        // The current mode was tested before the loop, so it is skipped here.
        if (i == current) continue;
        EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
        if (EFI_ERROR(efi_query_mode(display, i, &info))) continue;
        if (!pixel_format_usable(info.PixelFormat)) continue;
        if (matches_request(info)) return i;
    }
    efi_log(LOG_ERROR "ERROR: Couldn't find requested mode\n");
    return current;
}

uint32_t efi_choose_mode_number(EFI_GRAPHICS_OUTPUT_PROTOCOL* display, uint32_t mode) {
    const uint32_t current = display->Mode->Mode;
    if (mode == current) return mode;
    // Checked before QueryMode, so an out-of-range number never reaches the firmware.
    if (mode >= display->Mode->MaxMode) {
        efi_log(LOG_ERROR "ERROR: Requested mode is invalid\n");
        return current;
    }
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
    if (EFI_ERROR(efi_query_mode(display, mode, &info))) {
        efi_log(LOG_ERROR "ERROR: Couldn't get mode information\n");
        return current;
    }
    if (!pixel_format_usable(info.PixelFormat)) {
        efi_log(LOG_ERROR "ERROR: Invalid PixelFormat\n");
        return current;
    }
    return mode;
}

uint32_t efi_choose_largest_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* display) {
    const uint32_t current = display->Mode->Mode;
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* now = display->Mode->Info;
    uint32_t best = current;
    // The current mode seeds the search, and ties keep it: a candidate must have a larger area, or
    // the same area and a greater depth.
    uint32_t best_area = area_of(*now);
    uint8_t best_depth = mode_depth_from_masks(now->PixelFormat, now->PixelInformation);

    const uint32_t max_mode = display->Mode->MaxMode;
    for (uint32_t i = 0; i < max_mode; i++) {
        if (i == current) continue;
        EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
        if (EFI_ERROR(efi_query_mode(display, i, &info))) continue;
        if (!pixel_format_usable(info.PixelFormat)) continue;
        const uint32_t area = area_of(info);
        const uint8_t depth = mode_depth_from_masks(info.PixelFormat, info.PixelInformation);
        // Suppose the current mode is 1024×768 at depth 32. Mode 3 at 1280×1024 depth 24 wins on
        // area. Mode 5 at 1280×1024 depth 32 then wins on depth. A later mode 6 at 1280×1024 depth
        // 32 ties and leaves 5 chosen.
        if (area < best_area) continue;
        if (area > best_area || depth > best_depth) {
            best = i;
            best_area = area;
            best_depth = depth;
        }
    }
    return best;
}

void efi_apply_display_request(EFI_GRAPHICS_OUTPUT_PROTOCOL* display) {
    uint32_t choice;
    switch (display_request.kind) {
        case DisplayRequestKind::ModeNumber:
            choice = efi_choose_mode_number(display, display_request.mode);
            break;
        case DisplayRequestKind::Resolution:
            choice = efi_find_mode_matching_resolution(display);
            break;
        case DisplayRequestKind::Auto:
            choice = efi_choose_largest_mode(display);
            break;
        case DisplayRequestKind::List:
            // efi_show_modes_and_wait returns the current mode, so List never changes the mode.
            choice = efi_show_modes_and_wait(display);
            break;
        default:
            // None and unknown kinds return before any SetMode, and nothing is logged.
            return;
    }
    // No SetMode call is made for the mode already in use.
    if (choice == display->Mode->Mode) return;
    if (EFI_ERROR(display->SetMode(display, choice))) efi_log(LOG_ERROR "ERROR: Failed to set requested mode\n");
}
