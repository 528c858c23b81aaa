// Shared by the display tests: a machine, the request taken from "efifb:"
// items as the option scanner would, and running the display selection the
// way the preparation sequence does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>

#include "firmware/console_log.h"
#include "simfw/gop_model.h"
#include "simfw/machine.h"
#include "tables/screen_table.h"
#include "video/display_request.h"
#include "video/display_select.h"

namespace video_test {

// "EFI stub: " + text with CR LF, as levelled messages reach the console.
inline std::string stub_line(const std::string& text) {
    std::string out = "EFI stub: " + text;
    if (!out.empty() && out.back() == '\n') out.insert(out.size() - 1, "\r");
    return out;
}

inline std::string hex_bytes(const ScreenTable& t) {
    const auto* b = reinterpret_cast<const uint8_t*>(&t);
    std::ostringstream os;
    for (int i = 0; i < 64; i++) os << (i % 16 ? " " : "\n") << std::hex << std::setw(2) << std::setfill('0') << int{b[i]};
    return os.str();
}

inline bool all_zero(const ScreenTable& t) {
    static const ScreenTable zero{};
    return std::memcmp(&t, &zero, sizeof t) == 0;
}

class VideoTest : public ::testing::Test {
protected:
    VideoTest() {
        display_request = {};
        stub_log_threshold = 5;
    }
    ~VideoTest() override {
        display_request = {};
        stub_log_threshold = 5;
    }

    // The items after "efifb:", applied to a fresh request.
    void request(const char* items) {
        display_request = {};
        scan_framebuffer_options(items);
    }

    // LocateHandle's probe, then the fill, into `table` (zero before).
    EFI_STATUS fill() {
        UINTN size = 0;
        const EFI_STATUS probe =
            m.boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, nullptr);
        if (probe != EFI_BUFFER_TOO_SMALL) return probe;
        return efi_fill_screen_table(&table, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size);
    }

    simfw::Machine m;
    ScreenTable table{};
};

}  // namespace video_test
