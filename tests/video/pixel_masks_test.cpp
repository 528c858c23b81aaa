// Colour masks read as field positions and widths, and as the depth that
// modes are compared and listed by.
#include <gtest/gtest.h>

#include "video/pixel_masks.h"

namespace {

struct MaskCase {
    uint32_t mask;
    uint8_t position;
    uint8_t width;
};

class MaskField : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskField, PositionIsTheLowestBitWidthTheSpan) {
    const MaskCase& c = GetParam();
    uint8_t position = 0xEE, width = 0xEE;
    mask_position_and_width(c.mask, &position, &width);
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(width, c.width);
}

INSTANTIATE_TEST_SUITE_P(Masks, MaskField,
                         ::testing::Values(MaskCase{0, 0, 0},               // no field
                                           MaskCase{0xF800, 11, 5},         // 5-6-5 red
                                           MaskCase{0x07E0, 5, 6},          // 5-6-5 green
                                           MaskCase{0x001F, 0, 5},          // 5-6-5 blue
                                           MaskCase{0x0F0F, 0, 12},         // a gap inside counts
                                           MaskCase{0xFF000000, 24, 8},     // the top byte
                                           MaskCase{0x80000000, 31, 1},     // the top bit alone
                                           MaskCase{0x00000001, 0, 1},      // the bottom bit alone
                                           MaskCase{0xFFFFFFFF, 0, 32}));   // every bit

struct DepthCase {
    const char* name;
    EFI_GRAPHICS_PIXEL_FORMAT format;
    EFI_PIXEL_BITMASK masks;
    uint8_t depth;
};

class ModeDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(ModeDepth, IsTheSpanOfAllMasksOr32) {
    const DepthCase& c = GetParam();
    EXPECT_EQ(mode_depth_from_masks(c.format, c.masks), c.depth);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ModeDepth,
    ::testing::Values(
        // Every format but PixelBitMask is 32, whatever its (unused) masks say.
        DepthCase{"rgb", PixelRedGreenBlueReserved8BitPerColor, {0xF800, 0x07E0, 0x001F, 0}, 32},
        DepthCase{"bgr", PixelBlueGreenRedReserved8BitPerColor, {}, 32},
        DepthCase{"blt", PixelBltOnly, {}, 32},
        DepthCase{"beyond", PixelFormatMax, {}, 32},
        DepthCase{"bitmask_565", PixelBitMask, {0xF800, 0x07E0, 0x001F, 0}, 16},
        DepthCase{"bitmask_888", PixelBitMask, {0xFF0000, 0x00FF00, 0x0000FF, 0}, 24},
        DepthCase{"bitmask_8888", PixelBitMask, {0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000}, 32},
        // A gap between the masks counts in the span.
        DepthCase{"bitmask_gap", PixelBitMask, {0xFF000000, 0x0000FF00, 0x000000FF, 0}, 32},
        DepthCase{"bitmask_high_only", PixelBitMask, {0xF0000000, 0, 0, 0}, 4},
        DepthCase{"bitmask_all_zero", PixelBitMask, {0, 0, 0, 0}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
