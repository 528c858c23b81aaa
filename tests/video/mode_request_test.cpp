// The mode each request kind ends in, with its message: "mode=", a
// resolution, "auto"; SetMode only when the choice differs, and every mode
// record QueryMode hands out freed again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "video/mode_choice.h"
#include "video/video_fixture.h"

namespace {

using namespace video_test;
using simfw::GopMode;
using simfw::Service;

// Left without a format, the mode is listed as bgr (see the list tests), so bgr relies on the
// GopMode default.
GopMode bgr(UINT32 w, UINT32 h) { return GopMode{.width = w, .height = h}; }
GopMode rgb(UINT32 w, UINT32 h) { return GopMode{.width = w, .height = h, .format = PixelRedGreenBlueReserved8BitPerColor}; }
GopMode blt(UINT32 w, UINT32 h) { return GopMode{.width = w, .height = h, .format = PixelBltOnly}; }
// A bitmask mode with depth 16 (5-6-5 masks).
GopMode bits565(UINT32 w, UINT32 h) { return simfw::bitmask_mode(w, h, 0xF800, 0x07E0, 0x001F); }
// A bitmask mode with depth 24; its masks span 24 bits and have no reserved mask.
GopMode bits888(UINT32 w, UINT32 h) { return simfw::bitmask_mode(w, h, 0xFF0000, 0x00FF00, 0x0000FF); }
// The simulated QueryMode fails for this mode with EFI_DEVICE_ERROR.
GopMode unreadable(GopMode m) {
    m.query_status = EFI_DEVICE_ERROR;
    return m;
}
// The simulated SetMode fails for this mode, leaving the current mode as it was unless a test
// forces another.
GopMode unsettable(GopMode m) {
    m.set_status = EFI_DEVICE_ERROR;
    return m;
}

// ramfb: 640x480, 800x600 (current), 1024x768.
const std::vector<GopMode> kRamfb = {bgr(640, 480), bgr(800, 600), bgr(1024, 768)};

// current is the mode in force before the fill. final_mode indexes modes to give the expected
// width and height. set_calls is the exact sequence of mode numbers passed to SetMode, with {}
// meaning SetMode is never called.
struct RequestCase {
    const char* name;
    std::vector<GopMode> modes;
    UINT32 current;
    const char* items;  // what follows "efifb:"
    UINT32 final_mode;
    std::string error;  // the message, or ""
    std::vector<UINT32> set_calls;
    bool queries = true;  // false: QueryMode is never called
};

class ModeRequest : public VideoTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ModeRequest, EndsInTheExpectedModeAndDescribesIt) {
    const RequestCase& c = GetParam();
    simfw::GopSetup setup;
    setup.modes = c.modes;
    setup.current = c.current;
    setup.framebuffer = 0x200000000;
    // The framebuffer address is the same in every case; only the mode choice varies.
    simfw::GraphicsOutput& display = simfw::add_graphics_output(m, setup);
    request(c.items);
    const simfw::Holdings before = m.holdings();

    ASSERT_EQ(fill(), EFI_SUCCESS);
    EXPECT_EQ(display.current_mode(), c.final_mode);
    // Reads the expected size from modes[final_mode], so every case's final_mode must be a valid
    // index into its modes.
    EXPECT_EQ(table.width, c.modes[c.final_mode].width);
    EXPECT_EQ(table.height, c.modes[c.final_mode].height);
    EXPECT_EQ(table.display_kind, 0x70);
    // A case expects either no output at all or exactly one message line.
    EXPECT_EQ(m.console_text(), c.error.empty() ? "" : stub_line(c.error));
    EXPECT_EQ(display.set_mode_calls(), c.set_calls);
    if (!c.queries) {
        EXPECT_EQ(m.calls(Service::Gop_QueryMode), 0u);
    }
    // Snapshot taken after setup: each mode record that QueryMode hands out must be freed before
    // the fill returns.
    EXPECT_TRUE(m.nothing_held_beyond(before)) << "every mode record is freed";
}

// Messages for the numbered choice: a number not below the mode count, a failed QueryMode, or an
// unusable pixel format.
const std::string kInvalid = "ERROR: Requested mode is invalid\n";
const std::string kNoInformation = "ERROR: Couldn't get mode information\n";
const std::string kBadFormat = "ERROR: Invalid PixelFormat\n";
// Printed when a resolution request matches no mode, and when SetMode fails after any kind of
// choice.
const std::string kNotFound = "ERROR: Couldn't find requested mode\n";
const std::string kSetFailed = "ERROR: Failed to set requested mode\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Kinds, ModeRequest,
    ::testing::Values(
        RequestCase{"none", kRamfb, 1, "", 1, "", {}, false},
        RequestCase{"unparsed_item", kRamfb, 1, "foo", 1, "", {}, false},
        // "mode="
        RequestCase{"mode_number", kRamfb, 1, "mode=2", 2, "", {2}},
        RequestCase{"mode_number_zero", kRamfb, 1, "mode=0", 0, "", {0}},
        RequestCase{"mode_number_current", kRamfb, 1, "mode=1", 1, "", {}, false},
        RequestCase{"mode_number_equal_to_max", kRamfb, 1, "mode=3", 1, kInvalid, {}, false},
        RequestCase{"mode_number_largest", kRamfb, 1, "mode=0xffffffff", 1, kInvalid, {}, false},
        RequestCase{"mode_number_unreadable", {bgr(640, 480), bgr(800, 600), unreadable(bgr(1024, 768))}, 1, "mode=2", 1,
                    kNoInformation, {}},
        RequestCase{"mode_number_blt", {bgr(640, 480), bgr(800, 600), blt(1024, 768)}, 1, "mode=2", 1, kBadFormat, {}},
        RequestCase{"mode_number_bitmask", {bgr(640, 480), bgr(800, 600), bits565(1024, 768)}, 1, "mode=2", 2, "", {2}},
        RequestCase{"mode_number_set_fails", {bgr(640, 480), bgr(800, 600), unsettable(bgr(1024, 768))}, 1, "mode=2", 1,
                    kSetFailed, {2}},
        // a resolution
        RequestCase{"resolution", kRamfb, 1, "1024x768", 2, "", {2}},
        RequestCase{"resolution_of_the_current_mode", {bgr(800, 600), bgr(640, 480), bgr(800, 600)}, 2, "800x600", 2, "", {}},
        RequestCase{"resolution_lowest_number_wins", {bgr(640, 480), bits565(1024, 768), bgr(1024, 768)}, 0, "1024x768",
                    1, "", {1}},
        RequestCase{"resolution_without_a_mode", kRamfb, 1, "1280x1024", 1, kNotFound, {}},
        RequestCase{"resolution_height_differs", kRamfb, 1, "1024x600", 1, kNotFound, {}},
        RequestCase{"resolution_rgb_passes_over_bitmask", {bgr(640, 480), bits888(1024, 768), rgb(1024, 768)}, 0,
                    "1024x768-rgb", 2, "", {2}},
        RequestCase{"resolution_bgr_passes_over_rgb", {bgr(640, 480), rgb(1024, 768), bgr(1024, 768)}, 0, "1024x768-bgr",
                    2, "", {2}},
        RequestCase{"resolution_rgb_never_a_bitmask", {bgr(640, 480), bits888(1024, 768)}, 0, "1024x768-rgb", 0,
                    kNotFound, {}},
        RequestCase{"resolution_depth_32_any_8bit_format", {bgr(640, 480), rgb(1024, 768)}, 0, "1024x768-32", 1, "", {1}},
        RequestCase{"resolution_depth_24_bitmask", {bgr(640, 480), rgb(1024, 768), bits888(1024, 768)}, 0, "1024x768-24",
                    2, "", {2}},
        RequestCase{"resolution_depth_16", {bgr(640, 480), bits888(1024, 768), bits565(1024, 768)}, 0, "1024x768-16", 2,
                    "", {2}},
        RequestCase{"resolution_passes_over_unreadable", {bgr(640, 480), unreadable(bgr(1024, 768)), bgr(1024, 768)}, 0,
                    "1024x768", 2, "", {2}},
        RequestCase{"resolution_passes_over_blt", {bgr(640, 480), blt(1024, 768), bgr(1024, 768)}, 0, "1024x768", 2, "",
                    {2}},
        RequestCase{"resolution_set_fails", {bgr(640, 480), bgr(800, 600), unsettable(bgr(1024, 768))}, 1, "1024x768", 1,
                    kSetFailed, {2}},
        // "auto"
        RequestCase{"auto_ramfb", kRamfb, 1, "auto", 2, "", {2}},
        RequestCase{"auto_depth_decides_equal_areas", {bgr(640, 480), bits888(1920, 1080), bgr(1920, 1080)}, 0, "auto", 2,
                    "", {2}},
        // 1280x1024 = 1,310,720 beats 1600x800 = 1,280,000 whatever the depth.
        RequestCase{"auto_area_beats_depth", {bgr(640, 480), bits565(1280, 1024), bgr(1600, 800)}, 0, "auto", 1, "", {1}},
        RequestCase{"auto_current_is_largest", {bgr(1024, 768), bgr(640, 480), bgr(800, 600)}, 0, "auto", 0, "", {}},
        RequestCase{"auto_equal_keeps_current", {bgr(800, 600), rgb(1024, 768), bgr(1024, 768)}, 2, "auto", 2, "", {}},
        RequestCase{"auto_equal_lowest_number", {bgr(640, 480), rgb(1024, 768), bgr(1024, 768)}, 0, "auto", 1, "", {1}},
        RequestCase{"auto_deeper_mode_of_the_current_size", {bits565(1024, 768), bgr(1024, 768)}, 0, "auto", 1, "", {1}},
        RequestCase{"auto_passes_over_blt_and_unreadable",
                    {bgr(640, 480), blt(1920, 1080), unreadable(bgr(1600, 1200)), bgr(800, 600)}, 0, "auto", 3, "", {3}},
        RequestCase{"auto_set_fails", {bgr(640, 480), unsettable(bgr(1024, 768))}, 0, "auto", 0, kSetFailed, {1}},
        // The last item that parses decides.
        RequestCase{"later_item_wins", kRamfb, 1, "auto,mode=0", 0, "", {0}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

class ModeRequestRoads : public VideoTest {};

// After a failed SetMode the firmware's current mode is described, whatever it is.
TEST_F(ModeRequestRoads, FailedSetModeDescribesWhatTheFirmwareLeft) {
    // Mode 2 fails to set. The hook forces the display into mode 0 on the first SetMode, so the
    // table must show 640x480 rather than the 800x600 in force before.
    simfw::GopSetup setup = simfw::ramfb_setup();
    setup.modes[2].set_status = EFI_DEVICE_ERROR;
    simfw::GraphicsOutput& display = simfw::add_graphics_output(m, setup);
    m.on_call(Service::Gop_SetMode, 1, [&] { display.force_mode(0); });
    request("mode=2");
    ASSERT_EQ(fill(), EFI_SUCCESS);
    EXPECT_EQ(table.width, 640);
    EXPECT_EQ(table.height, 480);
    EXPECT_EQ(m.console_text(), stub_line(kSetFailed));
}

TEST_F(ModeRequestRoads, KindItDoesNotKnowKeepsTheMode) {
    simfw::GraphicsOutput& display = simfw::add_graphics_output(m, simfw::ramfb_setup());
    // 7 is outside the named request kinds. Even with mode 2 requested, such a kind leads to no
    // QueryMode and no SetMode.
    display_request.kind = static_cast<DisplayRequestKind>(7);
    display_request.mode = 2;
    ASSERT_EQ(fill(), EFI_SUCCESS);
    EXPECT_EQ(display.current_mode(), 1u);
    EXPECT_EQ(table.width, 800);
    EXPECT_EQ(m.calls(Service::Gop_QueryMode), 0u);
    EXPECT_EQ(m.calls(Service::Gop_SetMode), 0u);
}

// Errors are level 3: "quiet" still shows them.
TEST_F(ModeRequestRoads, ErrorsPrintUnderQuiet) {
    simfw::add_graphics_output(m, simfw::ramfb_setup());
    stub_log_threshold = 4;
    // ramfb has modes 0 to 2, so 9 is out of range. The invalid-mode message is still printed at a
    // log threshold of 4.
    request("mode=9");
    ASSERT_EQ(fill(), EFI_SUCCESS);
    EXPECT_EQ(m.console_text(), stub_line(kInvalid));
}

// The resolution test of the current mode skips the usability check and
// QueryMode: a matching current mode is found without any query.
TEST_F(ModeRequestRoads, MatchingCurrentModeNeedsNoQuery) {
    simfw::GraphicsOutput& display = simfw::add_graphics_output(m, simfw::ramfb_setup());
    // Clears any earlier request so that only the items scanned next decide it.
    display_request = {};
    // Scans the same item text that follows "efifb:" in a fill request.
    scan_framebuffer_options("800x600-bgr");
    // Mode 1 is the current 800x600 bgr mode, found without querying any mode.
    EXPECT_EQ(efi_find_mode_matching_resolution(display.protocol()), 1u);
    EXPECT_EQ(m.calls(Service::Gop_QueryMode), 0u);
}

}  // namespace
