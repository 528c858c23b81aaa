// Waiting for a key or a timeout on the virtual clock; the timer event lives
// only as long as one wait.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "boot/boot_test_state.h"
#include "firmware/key_wait.h"
#include "simfw/event_census.h"
#include "simfw/machine.h"

namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

// Ten seconds in microseconds, the unit the wait takes; the virtual clock moves by exactly this
// much when no key comes in time.
constexpr uint64_t kTenSeconds = 10'000'000;  // microseconds

class KeyWait : public BootStateTest {
protected:
    // Every timer the wait created was closed again.
    void expect_no_event_left() { EXPECT_EQ(simfw::open_events(machine), events_before_); }
    simfw::Machine machine;
    // Initialised after `machine` because members are built in declaration order; it records the
    // events the machine already has open, so expect_no_event_left compares against that baseline
    // rather than against zero.
    size_t events_before_ = simfw::open_events(machine);
};

TEST_F(KeyWait, KeyWithinTheTimeout) {
    // The key arrives at 3 s, before the 10 s timeout, so the wait returns it and the clock stops
    // at 3 s instead of running on to 10 s.
    machine.press_key(u'y', seconds(3));
    EFI_INPUT_KEY key{0xFFFF, 0xFFFF};
    EXPECT_EQ(efi_wait_key_or_timeout(kTenSeconds, &key), EFI_SUCCESS);
    EXPECT_EQ(key.UnicodeChar, u'y');
    EXPECT_EQ(key.ScanCode, 0);
    EXPECT_EQ(machine.now(), seconds(3));
    EXPECT_EQ(machine.keys_pending(), 0u);
    expect_no_event_left();
}

TEST_F(KeyWait, KeyAlreadyWaiting) {
    // Queued before the wait starts, so the key comes back with the virtual clock still at zero.
    machine.press_scan_key(0x17 /* escape */);
    EFI_INPUT_KEY key{};
    EXPECT_EQ(efi_wait_key_or_timeout(kTenSeconds, &key), EFI_SUCCESS);
    EXPECT_EQ(key.ScanCode, 0x17);
    EXPECT_EQ(machine.now(), seconds(0));
    expect_no_event_left();
}

// The timeout goes to SetTimer as ten 100-ns units per microsecond.
TEST_F(KeyWait, TimesOutAfterTheTimeout) {
    // Pressed at 11 s, one second after the timeout, so the timer ends the wait and the key stays
    // queued for a later read.
    machine.press_key(u'n', seconds(11));
    EFI_INPUT_KEY key{0xFFFF, 0xFFFF};
    EXPECT_EQ(efi_wait_key_or_timeout(kTenSeconds, &key), EFI_TIMEOUT);
    EXPECT_EQ(machine.now(), seconds(10));
    EXPECT_EQ(key.ScanCode, 0xFFFF);
    EXPECT_EQ(key.UnicodeChar, 0xFFFF);
    EXPECT_EQ(machine.keys_pending(), 1u);  // the late key is still there
    expect_no_event_left();

    // This wait ends at 10.0015 s, still before the key's 11 s, so it times out too; each wait
    // opens and closes its own timer.
    EXPECT_EQ(efi_wait_key_or_timeout(1500, &key), EFI_TIMEOUT);
    EXPECT_EQ(machine.now(), seconds(10) + microseconds(1500));
    expect_no_event_left();
}

TEST_F(KeyWait, NoConsoleInputIsUnsupported) {
    // Without console input the wait returns before creating any event and without moving the
    // clock.
    machine.system_table()->ConIn = nullptr;
    EFI_INPUT_KEY key{};
    EXPECT_EQ(efi_wait_key_or_timeout(kTenSeconds, &key), EFI_UNSUPPORTED);
    EXPECT_EQ(machine.calls(simfw::Service::CreateEvent), 0u);
    EXPECT_EQ(machine.now(), seconds(0));
}

struct WaitFailure {
    const char* name;
    simfw::Service service;
};

class KeyWaitFailure : public KeyWait, public ::testing::WithParamInterface<WaitFailure> {};

TEST_P(KeyWaitFailure, ReturnsTheStatusWithTheTimerClosed) {
    machine.press_key(u'y', seconds(1));
    // Only the first call of the chosen service fails; the key must stay unwritten and the
    // open-event count must return to its baseline, even when the failure comes after the timer
    // exists.
    machine.fail_nth(GetParam().service, 1, EFI_DEVICE_ERROR);
    EFI_INPUT_KEY key{0xFFFF, 0xFFFF};
    EXPECT_EQ(efi_wait_key_or_timeout(kTenSeconds, &key), EFI_DEVICE_ERROR);
    EXPECT_EQ(key.UnicodeChar, 0xFFFF);
    expect_no_event_left();
}

// One case for each firmware service the wait calls; the name function turns the case name into
// the test name.
INSTANTIATE_TEST_SUITE_P(Cases, KeyWaitFailure,
                         ::testing::Values(WaitFailure{"CreateEvent", simfw::Service::CreateEvent},
                                           WaitFailure{"SetTimer", simfw::Service::SetTimer},
                                           WaitFailure{"WaitForEvent", simfw::Service::WaitForEvent},
                                           WaitFailure{"ReadKeyStroke", simfw::Service::ConIn_ReadKeyStroke}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
