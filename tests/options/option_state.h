// The stub keeps its option state in globals that start out zero (threshold
// 5) when the image is loaded; every test starts again from that state.
#pragma once

#include <gtest/gtest.h>

#include "cmdline/stub_options.h"
#include "firmware/console_log.h"
#include "video/display_request.h"

inline void reset_option_state() {
    stub_option_flags = {};
    stub_log_threshold = 5;
    display_request = {};
}

class OptionStateTest : public ::testing::Test {
protected:
    void SetUp() override { reset_option_state(); }
    void TearDown() override { reset_option_state(); }
};
