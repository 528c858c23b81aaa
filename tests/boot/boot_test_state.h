// The stub's globals that the boot path reads or writes, back to what the
// loader leaves them (zero, message threshold 5), before and after each test.
// A superset of options/option_state.h's reset, for the boot path's tests.
#pragma once

#include <gtest/gtest.h>

#include "arch/host/cpu_ops_host.h"
#include "arch/host/kernel_jump_host.h"
#include "boot/decomp_arena.h"
#include "boot/payload.h"
#include "cmdline/stub_options.h"
#include "firmware/console_log.h"
#include "firmware/secure_boot.h"
#include "initrd/volume_by_path_text.h"
#include "video/display_request.h"

// CTR_EL0 with IDC set: no data-cache clean is needed.
constexpr uint64_t kCtrIdc = uint64_t{1} << 28;

inline void reset_boot_state() {
    stub_option_flags = {};
    stub_log_threshold = 5;
    display_request = {};
    secure_boot_state_cache = SecureBootState::Undetermined;
    decomp_arena_start = 0;
    decomp_arena_end = 0;
    decomp_arena_cursor = 0;
    decomp_arena_live = 0;
    host_kernel_jump = {};
    host_cpu_reset(kCtrIdc, 0);
    payload_start = nullptr;
    payload_end = nullptr;
    image_code_bytes = 0;
    cached_text_to_path = nullptr;
}

// Bounds the arena over its buffer, as the entry does first thing.
inline void bound_decomp_arena(uint64_t size = DECOMP_ARENA_SIZE) {
    decomp_arena_start = reinterpret_cast<uint64_t>(&decomp_arena[0]);
    decomp_arena_end = decomp_arena_start + size;
}

// The payload the stub reads: a test's own bytes instead of the image's.
template <typename Bytes>
void point_payload_at(const Bytes& member) {
    payload_start = member.data();
    payload_end = member.data() + member.size();
}

class BootStateTest : public ::testing::Test {
protected:
    void SetUp() override { reset_boot_state(); }
    void TearDown() override { reset_boot_state(); }
};
