/*
 * Drives efi_measure_event_data against simulated TCG2 and confidential-computing protocols and
 * checks the exact bytes they receive. expected_record and tagged_event rebuild the event record
 * field by field, so each record and log entry can be compared byte for byte. The Measure fixture
 * pins stub_log_threshold to 5 before and after each test, so a test that lowers it cannot hide
 * warnings in later ones. Tests snapshot machine holdings before the call and require that nothing
 * the measurement allocated is still held afterwards.
 */
#include "initrd/measure_event.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "firmware/console_log.h"
#include "simfw/cc_model.h"
#include "simfw/machine.h"
#include "simfw/tcg2_model.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Appends v little-endian, lowest byte first, as the record's integer fields are laid out.
void append32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The event record written out field by field, as the TCG EFI Protocol
// declares it: Size, HeaderSize, HeaderVersion, PCRIndex/MrIndex, EventType,
// then the tagged event (EventId, EventSize, the description with its NUL).
Bytes expected_record(uint32_t register_index, uint32_t event_id, const std::string& description) {
    // The size counts the terminating NUL: "Halvo initrd" has 12 characters, so 13.
    const uint32_t description_size = static_cast<uint32_t>(description.size() + 1);
    Bytes out;
    // Size is 18 header bytes (Size 4, HeaderSize 4, HeaderVersion 2, register 4, EventType 4)
    // plus EventId and EventSize, 8 more, plus the description: 26 + 13 = 39 for "Halvo initrd".
    append32(out, 26 + description_size);
    // HeaderSize counts the header after the Size field itself: 4 + 2 + 4 + 4 = 14.
    append32(out, 14);
    out.push_back(1);
    out.push_back(0);
    append32(out, register_index);
    append32(out, 6);
    append32(out, event_id);
    append32(out, description_size);
    out.insert(out.end(), description.begin(), description.end());
    out.push_back(0);
    return out;
}

// The tagged event alone, as it appears as event data in the log.
Bytes tagged_event(uint32_t event_id, const std::string& description) {
    // Register 0 is arbitrary since the header is dropped; offset 18 is where the tagged event
    // starts.
    const Bytes record = expected_record(0, event_id, description);
    return Bytes(record.begin() + 18, record.end());
}

class Measure : public ::testing::Test {
protected:
    // Both ends reset the threshold, so TheWarningIsHiddenByQuiet's lowering stays within its own
    // test.
    void SetUp() override { stub_log_threshold = 5; }
    void TearDown() override { stub_log_threshold = 5; }

    simfw::Machine machine;
    const Bytes data = bytes_of("initrd contents, not a multiple of anything");
};

// Checks the table rows: description_size includes the NUL, so 12 + 1 = 13 and 25 + 1 = 26.
TEST_F(Measure, DescriptionsAreInlineAndSizedWithTheirNul) {
    EXPECT_EQ(measured_event_table[MEASURED_INITRD].target_pcr, 9u);
    EXPECT_EQ(measured_event_table[MEASURED_INITRD].event_tag_id, 0x8F3B22ECu);
    EXPECT_EQ(measured_event_table[MEASURED_INITRD].description_size, 13u);
    EXPECT_STREQ(measured_event_table[MEASURED_INITRD].description, "Halvo initrd");
    EXPECT_EQ(measured_event_table[MEASURED_LOAD_OPTIONS].target_pcr, 9u);
    EXPECT_EQ(measured_event_table[MEASURED_LOAD_OPTIONS].event_tag_id, 0x8F3B22EDu);
    EXPECT_EQ(measured_event_table[MEASURED_LOAD_OPTIONS].description_size, 26u);
    EXPECT_STREQ(measured_event_table[MEASURED_LOAD_OPTIONS].description, "LOADED_IMAGE::LoadOptions");
    // Zero-filled to the end of the field.
    for (const MeasuredEventDesc& row : measured_event_table)
        for (size_t i = row.description_size; i < sizeof row.description; i++) EXPECT_EQ(row.description[i], 0);
}

// With no measuring protocol installed the call returns EFI_UNSUPPORTED without printing or
// allocating pool.
TEST_F(Measure, WithoutAnyProtocolNothingHappensSilently) {
    const simfw::Holdings before = machine.holdings();
    EXPECT_EQ(efi_measure_event_data(data.data(), data.size(), MEASURED_INITRD), EFI_UNSUPPORTED);
    EXPECT_EQ(machine.console_text(), "");
    EXPECT_EQ(machine.calls(simfw::Service::AllocatePool), 0u);
    EXPECT_TRUE(machine.nothing_held_beyond(before));
}

struct RowCase {
    uint32_t index;
    uint32_t event_id;
    const char* description;
    // 26 + description length + 1, as traced in expected_record: 39 and 52 for the two rows.
    size_t record_size;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.description; }

class MeasureRow : public Measure, public ::testing::WithParamInterface<RowCase> {};

TEST_P(MeasureRow, Tcg2ExtendsPcr9AndLogsTheTaggedEvent) {
    const RowCase& row = GetParam();
    simfw::Tcg2Model tpm(machine);
    const simfw::Holdings before = machine.holdings();

    ASSERT_EQ(efi_measure_event_data(data.data(), data.size(), row.index), EFI_SUCCESS);

    ASSERT_EQ(tpm.measurements().size(), 1u);
    const simfw::Measurement& m = tpm.measurements()[0];
    EXPECT_EQ(m.flags, 0u);
    EXPECT_EQ(m.record.bytes.size(), row.record_size);
    // The record goes to register 9 whichever row is measured.
    EXPECT_EQ(m.record.bytes, expected_record(9, row.event_id, row.description));
    // Only the data is hashed; the description travels in the record alone.
    EXPECT_EQ(m.hashed, data);
    // The model's PCR 9 starts as 32 zero bytes, so after one extend it equals extend(zero,
    // SHA-256(data)).
    const simfw::Digest zero(32, 0);
    EXPECT_EQ(tpm.pcr(simfw::TPM_ALG_SHA256, 9),
              simfw::tpm_extend(simfw::TPM_ALG_SHA256, zero, simfw::sha256(data.data(), data.size())));

    // The log's last entry is the event, in the crypto-agile form.
    const simfw::DigestList digests = {{simfw::TPM_ALG_SHA1, simfw::sha1(data.data(), data.size())},
                                       {simfw::TPM_ALG_SHA256, simfw::sha256(data.data(), data.size())}};
    // The entry holds a SHA-1 and a SHA-256 digest of the data; type 6 matches the record's
    // EventType, and the event data is the tagged event without its 18-byte header.
    const Bytes entry = simfw::tcg_pcr_event2(9, 6, digests, tagged_event(row.event_id, row.description));
    const Bytes log = tpm.crypto_agile_log()->bytes();
    ASSERT_GE(log.size(), entry.size());
    // Only the tail is compared, since the log may hold earlier entries.
    EXPECT_EQ(Bytes(log.end() - static_cast<long>(entry.size()), log.end()), entry);

    EXPECT_EQ(machine.console_text(), "");
    // The pool allocation made for the record is freed by the time the call returns.
    EXPECT_TRUE(machine.nothing_held_beyond(before));
}

INSTANTIATE_TEST_SUITE_P(Rows, MeasureRow,
                         ::testing::Values(RowCase{MEASURED_INITRD, 0x8F3B22EC, "Halvo initrd", 39},
                                           RowCase{MEASURED_LOAD_OPTIONS, 0x8F3B22ED, "LOADED_IMAGE::LoadOptions",
                                                   52}));

// A length of 7 hashes only the first 7 bytes of data, no more.
TEST_F(Measure, HashesExactlyTheGivenBytes) {
    simfw::Tcg2Model tpm(machine);
    ASSERT_EQ(efi_measure_event_data(data.data(), 7, MEASURED_INITRD), EFI_SUCCESS);
    ASSERT_EQ(tpm.measurements().size(), 1u);
    EXPECT_EQ(tpm.measurements()[0].hashed, Bytes(data.begin(), data.begin() + 7));
}

// With both protocols installed, TCG2 is used and the confidential-computing protocol is never
// located or asked to map a register.
TEST_F(Measure, Tcg2IsPreferredOverTheConfidentialComputingProtocol) {
    simfw::CcModel cc(machine);
    simfw::Tcg2Model tpm(machine);
    machine.reset_call_counts();
    ASSERT_EQ(efi_measure_event_data(data.data(), data.size(), MEASURED_LOAD_OPTIONS), EFI_SUCCESS);
    EXPECT_EQ(machine.calls(simfw::Service::LocateProtocol), 1u);  // the other is not even looked up
    ASSERT_EQ(tpm.measurements().size(), 1u);
    EXPECT_EQ(tpm.measurements()[0].record.register_index, 9u);
    EXPECT_TRUE(cc.measurements().empty());
    EXPECT_EQ(machine.calls(simfw::Service::Cc_MapPcrToMrIndex), 0u);
}

// The record is written for the register the platform maps PCR 9 to, here 2, and that register is
// extended with SHA-384 from 48 zero bytes; register 3 stays zero.
TEST_F(Measure, ConfidentialComputingRecordCarriesTheMappedRegister) {
    simfw::CcConfig config;
    config.pcr_to_mr[9] = 2;  // a platform that maps PCR 9 elsewhere than the usual 3
    simfw::CcModel cc(machine, config);
    const simfw::Holdings before = machine.holdings();

    ASSERT_EQ(efi_measure_event_data(data.data(), data.size(), MEASURED_INITRD), EFI_SUCCESS);

    ASSERT_EQ(cc.measurements().size(), 1u);
    EXPECT_EQ(cc.measurements()[0].record.bytes, expected_record(2, 0x8F3B22EC, "Halvo initrd"));
    EXPECT_EQ(cc.measurements()[0].hashed, data);
    const simfw::Digest zero(48, 0);
    EXPECT_EQ(cc.measurement_register(2),
              simfw::tpm_extend(simfw::TPM_ALG_SHA384, zero, simfw::sha384(data.data(), data.size())));
    EXPECT_EQ(cc.measurement_register(3), zero);
    EXPECT_TRUE(machine.nothing_held_beyond(before));
}

// Each failure prints the one warning with the event index and the status,
// returns the status and leaves nothing allocated.
struct FailureCase {
    const char* name;
    bool confidential;
    simfw::Service service;
    unsigned nth;
    EFI_STATUS status;
    uint32_t index;
    // The exact console line: the event index in decimal and the status as a 64-bit hex value.
    const char* warning;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class MeasureFailure : public Measure, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MeasureFailure, WarnsAndReturnsTheStatus) {
    const FailureCase& c = GetParam();
    // Optionals let each case install exactly one of the two models on machine.
    std::optional<simfw::Tcg2Model> tpm;
    std::optional<simfw::CcModel> cc;
    if (c.confidential)
        cc.emplace(machine);
    else
        tpm.emplace(machine);
    const simfw::Holdings before = machine.holdings();
    // Armed after the snapshot, so the check covers every allocation the failing call made.
    machine.fail_nth(c.service, c.nth, c.status);

    EXPECT_EQ(efi_measure_event_data(data.data(), data.size(), c.index), c.status);

    EXPECT_EQ(machine.console_text(), c.warning);
    EXPECT_TRUE(machine.nothing_held_beyond(before));
    // A failed call leaves no measurement in whichever model was installed.
    EXPECT_TRUE(tpm ? tpm->measurements().empty() : cc->measurements().empty());
}

// The index printed is the event's value: MEASURED_INITRD prints 0 and MEASURED_LOAD_OPTIONS
// prints 1; the status in the line matches the one the call returns.
INSTANTIATE_TEST_SUITE_P(
    Failures, MeasureFailure,
    ::testing::Values(
        FailureCase{"Tcg2HashLogExtendEvent", false, simfw::Service::Tcg2_HashLogExtendEvent, 1, EFI_DEVICE_ERROR,
                    MEASURED_LOAD_OPTIONS,
                    "EFI stub: WARNING: Failed to measure data for event 1: 0x8000000000000007\r\n"},
        FailureCase{"Tcg2RecordAllocation", false, simfw::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES,
                    MEASURED_INITRD, "EFI stub: WARNING: Failed to measure data for event 0: 0x8000000000000009\r\n"},
        FailureCase{"CcMapPcrToMrIndex", true, simfw::Service::Cc_MapPcrToMrIndex, 1, EFI_NOT_FOUND,
                    MEASURED_INITRD, "EFI stub: WARNING: Failed to measure data for event 0: 0x800000000000000e\r\n"},
        FailureCase{"CcRecordAllocation", true, simfw::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES,
                    MEASURED_LOAD_OPTIONS,
                    "EFI stub: WARNING: Failed to measure data for event 1: 0x8000000000000009\r\n"},
        FailureCase{"CcHashLogExtendEvent", true, simfw::Service::Cc_HashLogExtendEvent, 1, EFI_DEVICE_ERROR,
                    MEASURED_INITRD,
                    "EFI stub: WARNING: Failed to measure data for event 0: 0x8000000000000007\r\n"}));

// Mapping happens before the record is allocated, so its failure reaches AllocatePool zero times.
TEST_F(Measure, MapPcrToMrIndexFailureAllocatesNothing) {
    simfw::CcModel cc(machine);
    machine.fail_nth(simfw::Service::Cc_MapPcrToMrIndex, 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(efi_measure_event_data(data.data(), data.size(), MEASURED_INITRD), EFI_DEVICE_ERROR);
    EXPECT_EQ(machine.calls(simfw::Service::AllocatePool), 0u);
}

// Lowering the threshold to 4 silences the warning, but the status is still returned.
TEST_F(Measure, TheWarningIsHiddenByQuiet) {
    simfw::Tcg2Model tpm(machine);
    stub_log_threshold = 4;
    machine.fail_nth(simfw::Service::Tcg2_HashLogExtendEvent, 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(efi_measure_event_data(data.data(), data.size(), MEASURED_INITRD), EFI_DEVICE_ERROR);
    EXPECT_EQ(machine.console_text(), "");
}

// Protocols are looked up on each call, so results follow what is installed at that moment.
TEST_F(Measure, KeepsNoStateBetweenCalls) {
    // A protocol that appears later is found; one that goes away is not used.
    EXPECT_EQ(efi_measure_event_data(data.data(), data.size(), MEASURED_INITRD), EFI_UNSUPPORTED);
    {
        simfw::Tcg2Model tpm(machine);
        EXPECT_EQ(efi_measure_event_data(data.data(), data.size(), MEASURED_INITRD), EFI_SUCCESS);
        EXPECT_EQ(efi_measure_event_data(data.data(), data.size(), MEASURED_LOAD_OPTIONS), EFI_SUCCESS);
        EXPECT_EQ(tpm.measurements().size(), 2u);
        // Uninstalled while tpm still exists, so the later call fails for lack of the protocol,
        // not because the model was destroyed.
        ASSERT_EQ(machine.boot_services()->UninstallProtocolInterface(tpm.handle(), &EFI_TCG2_PROTOCOL_GUID,
                                                                       tpm.protocol()),
                  EFI_SUCCESS);
    }
    EXPECT_EQ(efi_measure_event_data(data.data(), data.size(), MEASURED_INITRD), EFI_UNSUPPORTED);
}

// No row exists at MEASURED_EVENT_COUNT; the call refuses it without measuring anything.
TEST_F(Measure, AnIndexOutsideTheTableIsRefused) {
    simfw::Tcg2Model tpm(machine);
    EXPECT_EQ(efi_measure_event_data(data.data(), data.size(), MEASURED_EVENT_COUNT), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(tpm.measurements().empty());
}

}  // namespace
