/*
 * Fills the screen-information table from a display's current mode: size, framebuffer address in
 * two halves, colour layout, line length and total framebuffer bytes. describe_display_mode writes
 * the common fields and then calls describe_pixels. frame_bytes must be computed after that call,
 * because it comes from line_bytes. Fields describe_pixels does not write keep whatever the table
 * already held.
 */
#include "video/screen_describe.h"

#include "video/pixel_masks.h"

namespace {

// Both fixed formats use four 8-bit fields in a 32-bit pixel; only the shifts differ.
void set_fields(ScreenTable* screen, uint8_t red_shift, uint8_t green_shift, uint8_t blue_shift,
                uint8_t reserved_shift) {
    screen->red_bits = 8;
    screen->red_shift = red_shift;
    screen->green_bits = 8;
    screen->green_shift = green_shift;
    screen->blue_bits = 8;
    screen->blue_shift = blue_shift;
    screen->reserved_bits = 8;
    screen->reserved_shift = reserved_shift;
}

// Colour fields, bits_per_pixel and line_bytes. Formats without a linear
// framebuffer leave them zero.
void describe_pixels(ScreenTable* screen, const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info) {
    switch (info->PixelFormat) {
        case PixelBitMask: {
            const EFI_PIXEL_BITMASK& m = info->PixelInformation;
            mask_position_and_width(m.RedMask, &screen->red_shift, &screen->red_bits);
            mask_position_and_width(m.GreenMask, &screen->green_shift, &screen->green_bits);
            mask_position_and_width(m.BlueMask, &screen->blue_shift, &screen->blue_bits);
            mask_position_and_width(m.ReservedMask, &screen->reserved_shift, &screen->reserved_bits);
            // The sum of the field widths, not their span: gaps between
            // the masks are not counted here.
            screen->bits_per_pixel =
                static_cast<uint16_t>(screen->red_bits + screen->green_bits + screen->blue_bits + screen->reserved_bits);
            // For example, masks 0xF800, 0x07E0 and 0x001F give 5 + 6 + 5 = 16 bits, and 1024
            // pixels per line give 16 × 1024 / 8 = 2048 bytes. The product is taken in 64 bits,
            // then narrowed to 16.
            screen->line_bytes =
                static_cast<uint16_t>(uint64_t{screen->bits_per_pixel} * info->PixelsPerScanLine / 8);
            // Returns early so the fixed 32-bit values below don't overwrite the computed ones.
            return;
        }
        case PixelRedGreenBlueReserved8BitPerColor:
            // Red in bits 0–7, green in 8–15, blue in 16–23 and reserved in 24–31.
            set_fields(screen, 0, 8, 16, 24);
            break;
        case PixelBlueGreenRedReserved8BitPerColor:
            set_fields(screen, 16, 8, 0, 24);
            break;
        default:
            return;
    }
    screen->bits_per_pixel = 32;
    // For example, 1920 pixels per line give 7680 bytes.
    screen->line_bytes = static_cast<uint16_t>(info->PixelsPerScanLine * 4);
}

}  // namespace

void describe_display_mode(ScreenTable* screen, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode) {
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = mode->Info;
    screen->display_kind = SCREEN_DISPLAY_KIND;
    screen->width = static_cast<uint16_t>(info->HorizontalResolution);
    screen->height = static_cast<uint16_t>(info->VerticalResolution);

    const uint64_t base = mode->FrameBufferBase;
    // For example, base 0x180000000 gives low 0x80000000 and high 1, which adds
    // SCREEN_CAPABILITY_FRAME_ABOVE_4G.
    screen->frame_base_low = static_cast<uint32_t>(base);
    screen->frame_base_high = static_cast<uint32_t>(base >> 32);
    uint32_t capabilities = SCREEN_CAPABILITY_DESCRIBED;
    if (screen->frame_base_high != 0) capabilities |= SCREEN_CAPABILITY_FRAME_ABOVE_4G;

    screen->word_0x32 = SCREEN_WORD_0X32;
    describe_pixels(screen, info);
    // Widening to 32 bits first keeps the product from wrapping in 16 bits: for example, 7680 ×
    // 1080 = 8294400.
    screen->frame_bytes = uint32_t{screen->line_bytes} * screen->height;
    screen->capability_bits = capabilities;
}
