// The screen table as the kernel reads it: every byte of the description of
// a display's current mode, for each pixel format and framebuffer place.
#include <gtest/gtest.h>

#include <string>

#include "video/video_fixture.h"

namespace {

using namespace video_test;

// Expected table values in the order each case lists them: width, height, bits_per_pixel and
// line_bytes; then base_low, frame_bytes, capability_bits and base_high; then a bit count and a
// shift for red, green, blue and reserved. For example, framebuffer_at_4GiB gives address
// 0x100000000, so it expects base_low 0, base_high 1 and capability_bits 3. Every case whose
// address fits in 32 bits expects base_high 0 and capability_bits 1.
struct Fields {
    uint16_t width, height, bits_per_pixel, line_bytes;
    uint32_t base_low, frame_bytes, capability_bits, base_high;
    uint8_t red_bits, red_shift, green_bits, green_shift, blue_bits, blue_shift, reserved_bits, reserved_shift;
};

// Starts from a zeroed table, so every field not assigned here must also be zero in the filled
// table. The memcmp in the test then checks that the fill writes nothing beyond these fields.
ScreenTable expected_table(const Fields& f) {
    ScreenTable t{};
    // display_kind and word_0x32 are the same constants in every case; they do not depend on the
    // mode.
    t.display_kind = 0x70;
    t.width = f.width;
    t.height = f.height;
    t.bits_per_pixel = f.bits_per_pixel;
    t.frame_base_low = f.base_low;
    t.frame_bytes = f.frame_bytes;
    t.line_bytes = f.line_bytes;
    t.red_bits = f.red_bits;
    t.red_shift = f.red_shift;
    t.green_bits = f.green_bits;
    t.green_shift = f.green_shift;
    t.blue_bits = f.blue_bits;
    t.blue_shift = f.blue_shift;
    t.reserved_bits = f.reserved_bits;
    t.reserved_shift = f.reserved_shift;
    t.word_0x32 = 1;
    t.capability_bits = f.capability_bits;
    t.frame_base_high = f.base_high;
    return t;
}

// One case: a single mode on a single display at the given framebuffer address, and the fields the
// table must then hold. name becomes the test's suffix through the lambda at the end of the
// instantiation.
struct DescribeCase {
    const char* name;
    simfw::GopMode mode;
    EFI_PHYSICAL_ADDRESS framebuffer;
    Fields expected;
};

class Describe : public VideoTest, public ::testing::WithParamInterface<DescribeCase> {};

// With only one display and one mode, the described mode is fixed, so any difference comes from
// how fields are derived. On a mismatch, both tables are printed as hex bytes.
TEST_P(Describe, WritesEveryFieldAndNothingElse) {
    const DescribeCase& c = GetParam();
    simfw::GopSetup setup;
    setup.modes = {c.mode};
    setup.framebuffer = c.framebuffer;
    simfw::add_graphics_output(m, setup);

    // ASSERT rather than EXPECT, so that a failed fill stops the test before comparing a table it
    // never wrote.
    ASSERT_EQ(fill(), EFI_SUCCESS);
    const ScreenTable expected = expected_table(c.expected);
    EXPECT_EQ(std::memcmp(&table, &expected, sizeof table), 0)
        << "got" << hex_bytes(table) << "\nexpected" << hex_bytes(expected);
    // None of these modes produces a message; a valid mode with no request prints nothing.
    EXPECT_EQ(m.console_text(), "");
}

// line defaults to 0, which leaves pixels_per_line unset for the simulated firmware. bgr_at_2GiB
// passes 0 and expects line_bytes 4096, which is 1024 pixels times 4 bytes.
simfw::GopMode mode(UINT32 w, UINT32 h, EFI_GRAPHICS_PIXEL_FORMAT format, UINT32 line = 0) {
    return simfw::GopMode{.width = w, .height = h, .format = format, .pixels_per_line = line};
}

// Overrides the line length that bitmask_mode chose. For example, bitmask_565 sets 1000 for a
// 1000-wide mode and expects 1000 × 16 bits = 2000 line bytes.
simfw::GopMode with_line(simfw::GopMode m, UINT32 line) {
    m.pixels_per_line = line;
    return m;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Modes, Describe,
    ::testing::Values(
        DescribeCase{"bgr_at_2GiB", mode(1024, 768, PixelBlueGreenRedReserved8BitPerColor), 0x80000000,
                     {1024, 768, 32, 4096, 0x80000000, 4096 * 768, 1, 0, 8, 16, 8, 8, 8, 0, 8, 24}},
        DescribeCase{"rgb_1080p", mode(1920, 1080, PixelRedGreenBlueReserved8BitPerColor, 1920), 0x7c430000,
                     {1920, 1080, 32, 7680, 0x7c430000, 8294400, 1, 0, 8, 0, 8, 8, 8, 16, 8, 24}},
        // Lines longer than the width: line_bytes follows PixelsPerScanLine.
        DescribeCase{"bgr_padded_lines", mode(800, 600, PixelBlueGreenRedReserved8BitPerColor, 832), 0x40000000,
                     {800, 600, 32, 3328, 0x40000000, 3328 * 600, 1, 0, 8, 16, 8, 8, 8, 0, 8, 24}},
        DescribeCase{"framebuffer_at_4GiB", mode(640, 480, PixelBlueGreenRedReserved8BitPerColor), 0x100000000,
                     {640, 480, 32, 2560, 0, 2560 * 480, 3, 1, 8, 16, 8, 8, 8, 0, 8, 24}},
        DescribeCase{"framebuffer_high_and_low", mode(640, 480, PixelBlueGreenRedReserved8BitPerColor), 0x8012345000,
                     {640, 480, 32, 2560, 0x12345000, 2560 * 480, 3, 0x80, 8, 16, 8, 8, 8, 0, 8, 24}},
        DescribeCase{"bitmask_565", with_line(simfw::bitmask_mode(1000, 700, 0xF800, 0x07E0, 0x001F), 1000),
                     0x50000000, {1000, 700, 16, 2000, 0x50000000, 2000 * 700, 1, 0, 5, 11, 6, 5, 5, 0, 0, 0}},
        // Masks with a gap: bits_per_pixel is the sum of the widths (24), not the span (32).
        DescribeCase{"bitmask_gap", simfw::bitmask_mode(640, 480, 0xFF000000, 0x0000FF00, 0x000000FF), 0x50000000,
                     {640, 480, 24, 1920, 0x50000000, 1920 * 480, 1, 0, 8, 24, 8, 8, 8, 0, 0, 0}},
        DescribeCase{"bitmask_with_reserved", simfw::bitmask_mode(320, 200, 0x3FF00000, 0x000FFC00, 0x3FF, 0xC0000000),
                     0x50000000, {320, 200, 32, 1280, 0x50000000, 1280 * 200, 1, 0, 10, 20, 10, 10, 10, 0, 2, 30}},
        // 15 bits x 801 pixels = 12015 bits: the part byte is dropped.
        DescribeCase{"bitmask_555_odd_line", with_line(simfw::bitmask_mode(800, 600, 0x7C00, 0x03E0, 0x001F), 801),
                     0x50000000, {800, 600, 15, 1501, 0x50000000, 1501 * 600, 1, 0, 5, 10, 5, 5, 5, 0, 0, 0}},
        // The 16-bit fields keep the low 16 bits: 20000 x 4 = 80000 -> 14464.
        DescribeCase{"line_bytes_low_16_bits", mode(20000, 16, PixelBlueGreenRedReserved8BitPerColor), 0x50000000,
                     {20000, 16, 32, 14464, 0x50000000, 14464 * 16, 1, 0, 8, 16, 8, 8, 8, 0, 8, 24}},
        DescribeCase{"width_low_16_bits", mode(65536 + 640, 480, PixelBlueGreenRedReserved8BitPerColor, 640),
                     0x50000000, {640, 480, 32, 2560, 0x50000000, 2560 * 480, 1, 0, 8, 16, 8, 8, 8, 0, 8, 24}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
