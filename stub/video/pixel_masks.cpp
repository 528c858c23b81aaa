/*
 * Derives bit positions and widths from colour masks with the compiler's bit-scan builtins. Both
 * public functions handle a zero mask before calling the helpers, because the builtins are
 * undefined for zero.
 */
#include "video/pixel_masks.h"

namespace {

// Index of the lowest and the highest set bit; mask must not be zero.
uint8_t lowest_bit(uint32_t mask) { return static_cast<uint8_t>(__builtin_ctz(mask)); }
// For example, for 0x00FF0000 the leading-zero count is 8, so the highest set bit is 31 − 8 = 23.
uint8_t highest_bit(uint32_t mask) { return static_cast<uint8_t>(31 - __builtin_clz(mask)); }

}  // namespace

uint8_t mode_depth_from_masks(EFI_GRAPHICS_PIXEL_FORMAT format, EFI_PIXEL_BITMASK masks) {
    if (format != PixelBitMask) return 32;
    const uint32_t all = masks.RedMask | masks.GreenMask | masks.BlueMask | masks.ReservedMask;
    if (all == 0) return 0;
    // For example, masks 0xF800, 0x07E0, 0x001F and 0 combine to 0xFFFF, giving 15 − 0 + 1 = 16.
    return static_cast<uint8_t>(highest_bit(all) - lowest_bit(all) + 1);
}

// For example, 0x07E0 gives position 5 and size 10 − 5 + 1 = 6.
void mask_position_and_width(uint32_t mask, uint8_t* position, uint8_t* size) {
    if (mask == 0) {
        *position = 0;
        *size = 0;
        return;
    }
    *position = lowest_bit(mask);
    *size = static_cast<uint8_t>(highest_bit(mask) - *position + 1);
}
