// Reading a display mode's pixel layout from its colour masks.
#pragma once

#include "uefi/efi.h"

// The depth used to compare and list modes: 32 for every format but
// PixelBitMask; for PixelBitMask the span from the lowest to the highest bit
// set in any of the four masks (gaps counted), 0 when all are zero.
uint8_t mode_depth_from_masks(EFI_GRAPHICS_PIXEL_FORMAT format, EFI_PIXEL_BITMASK masks);

// The lowest set bit of mask and the span up to its highest set bit (clear
// bits in between counted); 0 and 0 for a zero mask.
void mask_position_and_width(uint32_t mask, uint8_t* position, uint8_t* size);
