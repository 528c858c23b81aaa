// Which log is published: the TPM's crypto-agile log, its TCG 1.2 log, or
// a confidential-computing guest's log, with the final events the firmware
// had logged when the copy was made.
#include <optional>

#include <gtest/gtest.h>

#include "event_log/event_log_fixture.h"
#include "initrd/measure_event.h"
#include "simfw/cc_model.h"
#include "simfw/tcg2_model.h"

namespace {

using namespace event_log_test;
using simfw::Service;

// What an earlier caller of GetEventLog does: from then on the firmware
// also puts new events into its final-events table.
template <typename Protocol>
void get_event_log(Protocol* protocol, UINT32 format) {
    // The three outputs are thrown away and only EFI_SUCCESS is checked. An ASSERT failure here
    // returns from this helper alone, so the calling test records the failure and carries on.
    EFI_PHYSICAL_ADDRESS first = 0, last = 0;
    BOOLEAN truncated = 0;
    ASSERT_EQ(protocol->GetEventLog(protocol, format, &first, &last, &truncated), EFI_SUCCESS);
}

// With no earlier GetEventLog call the model keeps no final events. A single measured event
// therefore yields a format-2 copy equal to the model's whole crypto-agile log, a final-events
// length of 0, three zero bytes after the log and no console output.
TEST_F(EventLogTest, TpmCryptoAgileLogIsCopiedWhole) {
    simfw::Tcg2Model tpm(m);
    tpm.measure_firmware_event(9, 6, {1, 2, 3});
    efi_collect_event_log();

    const PublishedLog table = published_log(m);
    // 2 is EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, the crypto-agile format.
    EXPECT_EQ(table.log_format, 2);
    EXPECT_EQ(table.log, tpm.crypto_agile_log()->bytes());
    EXPECT_EQ(table.final_events_length, 0u);
    EXPECT_EQ(table.trailer, Bytes(3, 0));
    EXPECT_EQ(m.console_text(), "");
}

TEST_F(EventLogTest, FinalEventsLengthCoversTheEventsLoggedBeforeTheCopy) {
    simfw::Tcg2Model tpm(m);
    get_event_log(tpm.protocol(), EFI_TCG2_EVENT_LOG_FORMAT_TCG_2);
    tpm.measure_firmware_event(5, 0x80000007, Bytes(20, 'x'));
    tpm.measure_firmware_event(9, 6, {1, 2, 3});
    // This snapshot is taken just before the copy. It holds the two events measured after the
    // earlier GetEventLog, and its byte count is what the table must record.
    const size_t final_bytes_at_copy = tpm.final_events()->events().size();
    const Bytes log_at_copy = tpm.crypto_agile_log()->bytes();

    efi_collect_event_log();
    tpm.measure_firmware_event(5, 0x80000007, Bytes(30, 'y'));  // as at ExitBootServices

    // Three final events now exist, yet the published length and log must still match the
    // snapshot, not the later state.
    ASSERT_EQ(tpm.final_events()->number_of_events(), 3u);
    EXPECT_EQ(published_log(m).final_events_length, final_bytes_at_copy);
    EXPECT_EQ(published_log(m).log, log_at_copy);
}

// fail_agile_call picks the second road: a crypto-agile log exists but the TCG_2 request fails, so
// collection must fall back.
struct Tcg12Case {
    const char* name;
    simfw::Tcg2Config config;
    bool fail_agile_call;
};

void PrintTo(const Tcg12Case& c, std::ostream* os) { *os << c.name; }

class TpmFallsBackToTcg12 : public EventLogTest, public testing::WithParamInterface<Tcg12Case> {};

// Either road ends on the TCG 1.2 log in format 1, with a final-events length of 0 even when the
// model holds final events.
TEST_P(TpmFallsBackToTcg12, WithoutFinalEvents) {
    simfw::Tcg2Model tpm(m, GetParam().config);
    tpm.measure_firmware_event(4, 1, {7, 7});
    if (GetParam().fail_agile_call) {
        // Final events exist, but the older format has none.
        get_event_log(tpm.protocol(), EFI_TCG2_EVENT_LOG_FORMAT_TCG_2);
        tpm.measure_firmware_event(4, 1, {8});
        m.fail_nth(Service::Tcg2_GetEventLog, 1, EFI_DEVICE_ERROR);
    }
    efi_collect_event_log();

    const PublishedLog table = published_log(m);
    EXPECT_EQ(table.log_format, 1);
    EXPECT_EQ(table.log, tpm.tcg_1_2_log()->bytes());
    EXPECT_EQ(table.final_events_length, 0u);
    EXPECT_EQ(table.trailer, Bytes(3, 0));
}

INSTANTIATE_TEST_SUITE_P(Roads, TpmFallsBackToTcg12,
                         testing::Values(Tcg12Case{"NoCryptoAgileLog", {.crypto_agile_log = false}, false},
                                         Tcg12Case{"CryptoAgileCallFails", {}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A SHA-256 bank alone with no crypto-agile log leaves the TPM protocol with no log in either
// format. The test checks that the guest protocol is then never asked, that no memory stays held
// and that nothing is printed.
TEST_F(EventLogTest, TpmWithoutAnyLogPublishesNothingAndLeavesTheGuestProtocolAlone) {
    simfw::Tcg2Model tpm(m, {.banks = {simfw::TPM_ALG_SHA256}, .crypto_agile_log = false});  // no SHA-1: no 1.2 log
    simfw::CcModel cc(m);
    const simfw::Holdings before = m.holdings();
    efi_collect_event_log();
    EXPECT_EQ(event_log_table(m), nullptr);
    // One request per format, both failing.
    EXPECT_EQ(m.calls(Service::Tcg2_GetEventLog), 2u);
    EXPECT_EQ(m.calls(Service::Cc_GetEventLog), 0u);
    EXPECT_EQ(m.holdings(), before);
    EXPECT_EQ(m.console_text(), "");
}

// The measurement made after an earlier GetEventLog lands in the guest's final events. The
// published length is therefore that table's byte count, which must be above zero.
TEST_F(EventLogTest, ConfidentialGuestLogWithItsFinalEvents) {
    simfw::CcModel cc(m);
    get_event_log(cc.protocol(), EFI_CC_EVENT_LOG_FORMAT_TCG_2);
    ASSERT_EQ(efi_measure_event_data("abc", 3, MEASURED_LOAD_OPTIONS), EFI_SUCCESS);
    efi_collect_event_log();

    const PublishedLog table = published_log(m);
    EXPECT_EQ(table.log_format, 2);
    EXPECT_EQ(table.log, cc.event_log().bytes());
    EXPECT_EQ(table.final_events_length, cc.final_events()->events().size());
    EXPECT_GT(table.final_events_length, 0u);
}

TEST_F(EventLogTest, ConfidentialGuestWithoutLogPublishesNothing) {
    simfw::CcModel cc(m);
    // With the guest's log request failing, no table is installed.
    m.fail_nth(Service::Cc_GetEventLog, 1, EFI_DEVICE_ERROR);
    efi_collect_event_log();
    EXPECT_EQ(event_log_table(m), nullptr);
}

TEST_F(EventLogTest, NoMeasurementProtocolPublishesNothing) {
    const simfw::Holdings before = m.holdings();
    efi_collect_event_log();
    EXPECT_EQ(event_log_table(m), nullptr);
    EXPECT_EQ(m.holdings(), before);
    EXPECT_EQ(m.console_text(), "");
}

}  // namespace
