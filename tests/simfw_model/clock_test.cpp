// The virtual clock, events, scripted keys and console capture.
#include <chrono>

#include "simfw/machine.h"

namespace {

using namespace std::chrono_literals;

// Tests the virtual clock, events, scripted keys and console capture. A key is scripted at 2 s
// against a 5 s timer, and WaitForEvent returns the key's index at 2 s and the timer's at 5 s,
// with the clock jumping to each. A periodic notify timer fires during Stall, stops after
// TimerCancel, and GetTime follows the elapsed time. Console writes are kept both as chunks and as
// UTF-8 text.
TEST(SimfwClock, WaitForEventJumpsToTheScriptedKeyBeforeTheTimeout) {
    simfw::Machine m;
    EFI_SYSTEM_TABLE* st = m.system_table();
    EFI_BOOT_SERVICES* bs = st->BootServices;
    m.press_key(u'y', 2s);

    EFI_EVENT timer = nullptr;
    ASSERT_EQ(bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
    ASSERT_EQ(bs->SetTimer(timer, TimerRelative, 5 * 10'000'000), EFI_SUCCESS);  // 5 s in 100 ns units

    EFI_INPUT_KEY key{};
    EXPECT_EQ(st->ConIn->ReadKeyStroke(st->ConIn, &key), EFI_NOT_READY);
    EXPECT_EQ(bs->CheckEvent(st->ConIn->WaitForKey), EFI_NOT_READY);
    EFI_EVENT events[] = {timer, st->ConIn->WaitForKey};
    UINTN index = 99;
    ASSERT_EQ(bs->WaitForEvent(2, events, &index), EFI_SUCCESS);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(m.now(), 2s);
    ASSERT_EQ(st->ConIn->ReadKeyStroke(st->ConIn, &key), EFI_SUCCESS);
    EXPECT_EQ(key.UnicodeChar, u'y');

    // No more keys: the timer ends the next wait, at 5 s.
    ASSERT_EQ(bs->WaitForEvent(2, events, &index), EFI_SUCCESS);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(m.now(), 5s);
    EXPECT_EQ(bs->CheckEvent(timer), EFI_NOT_READY);  // the wait consumed the signal
    EXPECT_EQ(bs->CloseEvent(timer), EFI_SUCCESS);
    // The first close freed the event, so its handle is no longer valid.
    EXPECT_EQ(bs->CloseEvent(timer), EFI_INVALID_PARAMETER);
}

int ticks = 0;
void count_tick(EFI_EVENT, void*) { ticks++; }

TEST(SimfwClock, StallFiresPeriodicTimersAndGetTimeFollows) {
    simfw::Machine m;
    EFI_BOOT_SERVICES* bs = m.system_table()->BootServices;
    ticks = 0;
    EFI_EVENT periodic = nullptr;
    ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, count_tick, nullptr, &periodic),
              EFI_SUCCESS);
    ASSERT_EQ(bs->SetTimer(periodic, TimerPeriodic, 1'000'000), EFI_SUCCESS);  // 100 ms
    // Stall takes microseconds, so this is 1.05 s. With a 100 ms period that gives ticks at 0.1 s
    // through 1.0 s, which is 10; the 11th would be due at 1.1 s.
    ASSERT_EQ(bs->Stall(1'050'000), EFI_SUCCESS);
    EXPECT_EQ(ticks, 10);
    ASSERT_EQ(bs->SetTimer(periodic, TimerCancel, 0), EFI_SUCCESS);
    m.advance_clock(3s);
    EXPECT_EQ(ticks, 10);
    EFI_EVENT signal_only[] = {periodic};
    UINTN index = 0;
    // A notify-signal event cannot be waited on.
    EXPECT_EQ(bs->WaitForEvent(1, signal_only, &index), EFI_INVALID_PARAMETER);

    EFI_TIME now{};
    ASSERT_EQ(m.system_table()->RuntimeServices->GetTime(&now, nullptr), EFI_SUCCESS);
    EXPECT_EQ(now.Year, 2025);
    // Elapsed time is 1.05 s plus 3 s, which shows as Second 4 and Nanosecond 50,000,000.
    EXPECT_EQ(now.Second, 4);
    EXPECT_EQ(now.Nanosecond, 50'000'000u);
}

TEST(SimfwConsole, CapturesTextAndChunks) {
    simfw::Machine m;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = m.system_table()->ConOut;
    ASSERT_EQ(out->OutputString(out, u"Halvo \u00e9"), EFI_SUCCESS);
    ASSERT_EQ(out->OutputString(out, u"\U0001F600\r\n"), EFI_SUCCESS);
    EXPECT_EQ(m.console_text(), "Halvo \xc3\xa9\xf0\x9f\x98\x80\r\n");
    ASSERT_EQ(m.console_writes().size(), 2u);
    EXPECT_EQ(m.console_writes()[0], u"Halvo \u00e9");
    // There are 7 units in the first write, then a surrogate pair of 2 and CR LF of 2, which makes
    // 11 UTF-16 units.
    EXPECT_EQ(m.console_utf16().size(), 11u);
}

}  // namespace
