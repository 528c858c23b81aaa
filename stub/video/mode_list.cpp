/*
 * Carries out the "list" request. It prints the mode range, then one line for each mode that
 * QueryMode answers, then waits for a key or ten seconds. Modes whose query fails are silently
 * left out. The function always returns the current mode, so efi_apply_display_request sets
 * nothing afterwards.
 */
#include "video/mode_list.h"

#include "firmware/console_log.h"
#include "firmware/console_write.h"
#include "firmware/key_wait.h"
#include "firmware/system_table.h"
#include "video/mode_query.h"
#include "video/pixel_masks.h"

namespace {

// Ten seconds in microseconds. It serves both as the key timeout and as the Stall used when no key
// can be read.
constexpr uint64_t LIST_PAUSE_US = 10'000'000;

// The name printed after the resolution; PixelBitMask has none, its depth
// follows instead.
const char* format_name(EFI_GRAPHICS_PIXEL_FORMAT format) {
    switch (format) {
        case PixelRedGreenBlueReserved8BitPerColor: return "rgb";
        case PixelBlueGreenRedReserved8BitPerColor: return "bgr";
        case PixelBitMask: return "";
        case PixelBltOnly: return "blt";
        // Values beyond PixelBltOnly print as "xxx".
        default: return "xxx";
    }
}

void print_mode_line(uint32_t number, uint32_t current, const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
    // A precision of 0 prints no digits for 0: only PixelBitMask modes with
    // a non-zero mask show a depth.
    const uint8_t depth =
        info.PixelFormat == PixelBitMask ? mode_depth_from_masks(info.PixelFormat, info.PixelInformation) : 0;
    // For example, "Mode   2 * : Resolution 1024x768-rgb" for the current RGB mode 2, and
    // "Resolution 800x600-24" for a PixelBitMask mode of depth 24. A PixelBltOnly mode gets '-' as
    // unusable.
    efi_log("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", number, number == current ? '*' : ' ',
            pixel_format_usable(info.PixelFormat) ? ' ' : '-', info.HorizontalResolution, info.VerticalResolution,
            format_name(info.PixelFormat), depth);
}

}  // namespace

uint32_t efi_show_modes_and_wait(EFI_GRAPHICS_OUTPUT_PROTOCOL* display) {
    const uint32_t max_mode = display->Mode->MaxMode;
    const uint32_t current = display->Mode->Mode;

    // For example, MaxMode 4 prints "0-3".
    efi_log("Available graphics modes are 0-%u\n", max_mode - 1);
    efi_con_out_write_utf8("  * = current mode\n  - = unusable mode\n");
    for (uint32_t i = 0; i < max_mode; i++) {
        EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
        if (EFI_ERROR(efi_query_mode(display, i, &info))) continue;
        print_mode_line(i, current, info);
    }

    efi_con_out_write_utf8("\nPress any key to continue (or wait 10 seconds)\n");
    EFI_INPUT_KEY key;
    const EFI_STATUS status = efi_wait_key_or_timeout(LIST_PAUSE_US, &key);
    // A timeout is a normal end. Any other failure still gives the reader ten seconds through
    // Stall.
    if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
        efi_log(LOG_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
        firmware_system_table->BootServices->Stall(LIST_PAUSE_US);
    }
    return current;
}
