// "list": every mode on the console in the fixed layout, a wait of up to 10
// seconds for a key (or a 10-second stall when no key can be read), and the
// display left in its mode.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "simfw/event_census.h"
#include "video/mode_list.h"
#include "video/video_fixture.h"

namespace {

using namespace video_test;
using simfw::GopMode;
using simfw::Service;
using std::chrono::seconds;

// The marker legend printed after the header: '*' after the number of the current mode and '-'
// before the colon of an unusable mode.
const std::string kLegend = "  * = current mode\r\n  - = unusable mode\r\n";
// Printed after the last mode line and before the wait; the wait-failure tests expect it to sit
// directly before the error line.
const std::string kPrompt = "\r\nPress any key to continue (or wait 10 seconds)\r\n";

class ModeList : public VideoTest {
protected:
    // One display whose six modes produce each label the list prints: bgr, rgb, a bitmask with
    // depth 16, an all-zero bitmask with nothing after the dash, and a BltOnly mode and a
    // PixelFormatMax mode, both marked unusable with "blt" and "xxx". No current mode is set; the
    // expected star marks mode 0.
    simfw::GraphicsOutput& six_modes() {
        simfw::GopSetup setup;
        setup.modes = {GopMode{.width = 1024, .height = 768},
                       GopMode{.width = 640, .height = 480, .format = PixelRedGreenBlueReserved8BitPerColor},
                       simfw::bitmask_mode(800, 600, 0xF800, 0x07E0, 0x001F),
                       simfw::bitmask_mode(800, 600, 0, 0, 0),
                       GopMode{.width = 640, .height = 480, .format = PixelBltOnly},
                       GopMode{.width = 320, .height = 200, .format = PixelFormatMax}};
        // An address above 4 GiB. The list output does not show it.
        setup.framebuffer = 0x200000000;
        return simfw::add_graphics_output(m, setup);
    }
};

// A key at two seconds ends the ten-second wait early. The return value 0 is the current mode,
// unchanged. The event and holdings counts taken before the call must match afterwards, so the
// timer and every mode record are released.
TEST_F(ModeList, PrintsEveryModeThenWaitsForAKey) {
    simfw::GraphicsOutput& display = six_modes();
    stub_log_threshold = 4;  // the list has no level: "quiet" does not hide it
    m.press_key(u'q', seconds(2));
    // Counts the open events before the call, so a timer left open by the wait shows up as a
    // difference.
    const size_t events = simfw::open_events(m);
    const simfw::Holdings before = m.holdings();

    EXPECT_EQ(efi_show_modes_and_wait(display.protocol()), 0u);
    // The header gives the highest mode number (the mode count minus one), not the count.
    EXPECT_EQ(m.console_text(), "Available graphics modes are 0-5\r\n" + kLegend +
                                    "Mode   0 * : Resolution 1024x768-bgr\r\n"
                                    "Mode   1   : Resolution 640x480-rgb\r\n"
                                    "Mode   2   : Resolution 800x600-16\r\n"
                                    "Mode   3   : Resolution 800x600-\r\n"
                                    "Mode   4  -: Resolution 640x480-blt\r\n"
                                    "Mode   5  -: Resolution 320x200-xxx\r\n" +
                                    kPrompt);
    EXPECT_EQ(m.now(), seconds(2)) << "the key ended the wait";
    EXPECT_EQ(m.keys_pending(), 0u) << "the key was read (and dropped)";
    EXPECT_EQ(simfw::open_events(m), events);
    EXPECT_TRUE(m.nothing_held_beyond(before));
}

// Thirteen modes push numbers into two digits: they are padded to three columns, as in "  2" and "
// 11". Mode 3 fails QueryMode and is dropped entirely, so the line for mode 2 runs straight into
// the line for mode 4.
TEST_F(ModeList, NumbersAreRightAlignedInThreeColumnsAndUnreadableModesLeftOut) {
    simfw::GopSetup setup;
    for (int i = 0; i < 13; i++) setup.modes.push_back(GopMode{.width = 800, .height = 600});
    setup.modes[3].query_status = EFI_DEVICE_ERROR;
    setup.modes[12] = GopMode{.width = 640, .height = 480, .format = PixelBltOnly};
    setup.current = 11;
    simfw::GraphicsOutput& display = simfw::add_graphics_output(m, setup);
    // Without a time the key is already waiting when the list starts, so the clock stays at zero.
    m.press_key(u' ');

    // The return value is the current mode, 11, not the last mode listed.
    EXPECT_EQ(efi_show_modes_and_wait(display.protocol()), 11u);
    const std::string text = m.console_text();
    EXPECT_EQ(text.rfind("Available graphics modes are 0-12\r\n", 0), 0u);
    EXPECT_NE(text.find("Mode   2   : Resolution 800x600-bgr\r\nMode   4   : "), std::string::npos);
    EXPECT_NE(text.find("\r\nMode  11 * : Resolution 800x600-bgr\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nMode  12  -: Resolution 640x480-blt\r\n"), std::string::npos);
    EXPECT_EQ(text.find("Mode   3"), std::string::npos);
    EXPECT_EQ(m.now(), seconds(0)) << "a key already there ends the wait at once";
}

// The key arrives at 11 seconds, after the ten-second timeout. The wait ends at 10 with no error,
// and the key is left unread.
TEST_F(ModeList, WithoutAKeyTheBootGoesOnAfterTenSeconds) {
    simfw::GraphicsOutput& display = six_modes();
    m.press_key(u'x', seconds(11));
    EXPECT_EQ(efi_show_modes_and_wait(display.protocol()), 0u);
    EXPECT_EQ(m.now(), seconds(10));
    EXPECT_EQ(m.console_text().find("ERROR"), std::string::npos);
    EXPECT_EQ(m.keys_pending(), 1u);
}

// A case names one way to break the key wait; break_wait applies that break to the machine before
// the list runs.
struct WaitFailure {
    const char* name;
    std::function<void(simfw::Machine&)> break_wait;
};

class ModeListWaitFails : public ModeList, public ::testing::WithParamInterface<WaitFailure> {};

// Whichever part of the wait fails, the error line ends the output right after the prompt, and
// exactly one Stall brings the clock to ten seconds.
TEST_P(ModeListWaitFails, ReportsAndStallsTenSeconds) {
    simfw::GraphicsOutput& display = six_modes();
    GetParam().break_wait(m);
    EXPECT_EQ(efi_show_modes_and_wait(display.protocol()), 0u);
    const std::string text = m.console_text();
    const std::string error = stub_line("ERROR: Unable to read key, continuing in 10 seconds\n");
    ASSERT_GE(text.size(), error.size());
    EXPECT_EQ(text.substr(text.size() - error.size()), error) << text;
    EXPECT_EQ(text.substr(text.size() - error.size() - kPrompt.size(), kPrompt.size()), kPrompt);
    EXPECT_EQ(m.now(), seconds(10));
    EXPECT_EQ(m.calls(Service::Stall), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, ModeListWaitFails,
    ::testing::Values(WaitFailure{"no_console_input", [](simfw::Machine& m) { m.system_table()->ConIn = nullptr; }},
                      WaitFailure{"no_timer", [](simfw::Machine& m) { m.fail_nth(Service::CreateEvent, 1, EFI_OUT_OF_RESOURCES); }},
                      WaitFailure{"wait_fails", [](simfw::Machine& m) { m.fail_nth(Service::WaitForEvent, 1, EFI_DEVICE_ERROR); }},
                      // A failed Stall changes nothing either.
                      WaitFailure{"stall_fails_too",
                                  [](simfw::Machine& m) {
                                      // WaitForEvent fails first, which sends the code to its
                                      // Stall.
                                      m.fail_nth(Service::WaitForEvent, 1, EFI_DEVICE_ERROR);
                                      // The first Stall call moves the clock on ten seconds, so
                                      // the clock reads 10 even though that Stall then reports an
                                      // error.
                                      m.on_call(Service::Stall, 1, [&m] { m.advance_clock(seconds(10)); });
                                      m.fail_nth(Service::Stall, 1, EFI_DEVICE_ERROR);
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// Through the display selection: the list, then no SetMode, and the table
// describes the mode the display already had.
TEST_F(ModeList, ListRequestKeepsTheModeAndDescribesIt) {
    // ramfb_setup has three modes with 800x600 (mode 1) current, as the expected list below shows.
    simfw::GraphicsOutput& display = simfw::add_graphics_output(m, simfw::ramfb_setup());
    // "list" together with "mode=2": the list is shown and mode 2 is not set.
    request("mode=2,list");
    // The key at one second ends the wait, so the fill goes on without waiting the full ten
    // seconds.
    m.press_key(u'\r', seconds(1));
    ASSERT_EQ(fill(), EFI_SUCCESS);
    EXPECT_EQ(display.current_mode(), 1u);
    EXPECT_TRUE(display.set_mode_calls().empty());
    EXPECT_EQ(table.width, 800);
    EXPECT_EQ(table.height, 600);
    EXPECT_EQ(m.console_text(), "Available graphics modes are 0-2\r\n" + kLegend +
                                    "Mode   0   : Resolution 640x480-bgr\r\n"
                                    "Mode   1 * : Resolution 800x600-bgr\r\n"
                                    "Mode   2   : Resolution 1024x768-bgr\r\n" +
                                    kPrompt);
}

}  // namespace
