// The simulated firmware's measurement protocols keep their logs as TCG
// firmware does, so that code copying the log can be tested against them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "initrd/measure_event.h"
#include "simfw/cc_model.h"
#include "simfw/machine.h"
#include "simfw/tcg2_model.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies four bytes with memcpy, so entries at any offset in the packed log can be read without an
// unaligned load; the value comes out in host byte order.
uint32_t read32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Takes a void pointer so a configuration-table pointer can be passed in directly; the final
// events table keeps its Version at offset 0 and its event count at offset 8.
uint64_t read64(const void* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// GetEventLog returns addresses as integers; the tests dereference them, so in this model they
// must be host addresses.
const uint8_t* at(EFI_PHYSICAL_ADDRESS address) { return reinterpret_cast<const uint8_t*>(address); }

struct EventLog {
    EFI_PHYSICAL_ADDRESS location = 0;
    EFI_PHYSICAL_ADDRESS last = 0;
    // Starts as 1, so a GetEventLog that never writes the flag leaves it set and an EXPECT_FALSE
    // on it fails.
    BOOLEAN truncated = 1;
};

// Uses EXPECT_EQ rather than ASSERT_EQ because gtest's ASSERT macros only work in functions
// returning void; on a wrong status the test is marked failed and the log is still returned.
EventLog tcg2_log(EFI_TCG2_PROTOCOL* tcg2, EFI_TCG2_EVENT_LOG_FORMAT format, EFI_STATUS expected = EFI_SUCCESS) {
    EventLog log;
    EXPECT_EQ(tcg2->GetEventLog(tcg2, format, &log.location, &log.last, &log.truncated), expected);
    return log;
}

// Seven bytes with no terminator; the measured data and the expected digests both use exactly this
// size.
const Bytes kData = {'c', 'o', 'n', 's', 'o', 'l', 'e'};

TEST(Tcg2Model, CryptoAgileLogStartsWithTheSpecIdEventAndEndsWithTheLastEvent) {
    simfw::Machine machine;
    simfw::Tcg2Model tpm(machine);
    ASSERT_EQ(efi_measure_event_data(kData.data(), kData.size(), MEASURED_LOAD_OPTIONS), EFI_SUCCESS);

    const EventLog log = tcg2_log(tpm.protocol(), EFI_TCG2_EVENT_LOG_FORMAT_TCG_2);
    EXPECT_FALSE(log.truncated);
    // Spec-ID event: TCG_PCR_EVENT on PCR 0, EV_NO_ACTION, zero digest.
    const uint8_t* first = at(log.location);
    // A TCG_PCR_EVENT is PCR index (0), event type (4), SHA-1 digest (8..28) and event size (28),
    // so the Spec ID data starts at 32; its 16-byte signature and 8 bytes of class, version and
    // uintnSize fields put numberOfAlgorithms at 32 + 24.
    EXPECT_EQ(read32(first), 0u);
    EXPECT_EQ(read32(first + 4), simfw::EV_NO_ACTION);
    EXPECT_EQ(Bytes(first + 8, first + 28), Bytes(20, 0));
    EXPECT_EQ(std::memcmp(first + 32, "Spec ID Event03", 16), 0);
    // ASSERT because the algorithm entries read next exist only if the count is 2; each entry is a
    // 2-byte algorithm ID then a 2-byte digest size, so on a little-endian host one 32-bit read
    // puts the ID in the low half and the size in the high half.
    ASSERT_EQ(read32(first + 32 + 24), 2u);  // numberOfAlgorithms
    EXPECT_EQ(read32(first + 32 + 28), 0x00140004u);  // SHA-1, 20 bytes
    EXPECT_EQ(read32(first + 32 + 32), 0x0020000Bu);  // SHA-256, 32 bytes

    // The last entry is the measurement: PCR 9, EV_EVENT_TAG, both digests,
    // then the 34-byte tagged event.
    const uint8_t* last = at(log.last);
    const Bytes bytes = tpm.crypto_agile_log()->bytes();
    // A TCG_PCR_EVENT2 with two banks: PCR, type and digest count (12), each digest with its
    // 2-byte algorithm ID (2 + 20, 2 + 32), event size (4) and the event (34), 106 bytes; ending
    // exactly at the log's end makes the measurement the final entry.
    const size_t last_size = 12 + (2 + 20) + (2 + 32) + 4 + 34;
    EXPECT_EQ(log.last + last_size, log.location + bytes.size());
    EXPECT_EQ(read32(last), 9u);
    EXPECT_EQ(read32(last + 4), 6u);
    EXPECT_EQ(read32(last + 8), 2u);
    // The SHA-1 digest follows the 12-byte header and its 2-byte ID (14..34); the SHA-256 digest
    // follows the next ID at 34 (36..68), and the event size sits at 68.
    EXPECT_EQ(Bytes(last + 14, last + 34), simfw::sha1(kData.data(), kData.size()));
    EXPECT_EQ(Bytes(last + 36, last + 68), simfw::sha256(kData.data(), kData.size()));
    EXPECT_EQ(read32(last + 68), 34u);
    // The tagged event is a 4-byte tag ID at 72, a 4-byte data size at 76 and data from 80: 25
    // characters plus the terminating NUL give 26, and 4 + 4 + 26 gives the 34 bytes checked
    // above.
    EXPECT_EQ(read32(last + 72), 0x8F3B22EDu);
    EXPECT_STREQ(reinterpret_cast<const char*>(last + 80), "LOADED_IMAGE::LoadOptions");
}

TEST(Tcg2Model, Tcg12LogHoldsSha1Events) {
    simfw::Machine machine;
    simfw::Tcg2Model tpm(machine);
    ASSERT_EQ(efi_measure_event_data(kData.data(), kData.size(), MEASURED_INITRD), EFI_SUCCESS);
    // In the TCG 1.2 format each entry is a TCG_PCR_EVENT: PCR at 0, type at 4, SHA-1 digest at
    // 8..28, event size at 28 and data from 32.
    const EventLog log = tcg2_log(tpm.protocol(), EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2);
    const uint8_t* last = at(log.last);
    EXPECT_EQ(read32(last), 9u);
    EXPECT_EQ(read32(last + 4), 6u);
    EXPECT_EQ(Bytes(last + 8, last + 28), simfw::sha1(kData.data(), kData.size()));
    EXPECT_EQ(read32(last + 28), 21u);
    // 32 header bytes plus 21 data bytes end exactly at the SHA-1 log's end, so the initrd
    // measurement is its last entry.
    EXPECT_EQ(log.last + 32 + 21, log.location + tpm.tcg_1_2_log()->bytes().size());
}

TEST(Tcg2Model, EmptyLogHasNoLastEntryAndUnkeptFormatsAreRefused) {
    simfw::Machine machine;
    simfw::Tcg2Config config;
    config.firmware_events = false;
    config.banks = {simfw::TPM_ALG_SHA256};  // no SHA-1 bank: no TCG 1.2 log
    simfw::Tcg2Model tpm(machine, config);
    // No measurement is made, so nothing follows the header entry.
    const EventLog agile = tcg2_log(tpm.protocol(), EFI_TCG2_EVENT_LOG_FORMAT_TCG_2);
    EXPECT_EQ(agile.last, agile.location);  // the spec-ID event alone
    // tcg2_log checks the refusal itself; the returned addresses are not used.
    tcg2_log(tpm.protocol(), EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, EFI_INVALID_PARAMETER);
}

TEST(Tcg2Model, FinalEventsTableReceivesEventsLoggedAfterGetEventLog) {
    simfw::Machine machine;
    simfw::Tcg2Model tpm(machine);
    const void* table = machine.config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(read64(table), 1u);  // Version

    ASSERT_EQ(efi_measure_event_data(kData.data(), kData.size(), MEASURED_LOAD_OPTIONS), EFI_SUCCESS);
    // The count at offset 8 stays 0: events logged before any GetEventLog call are not copied into
    // the table.
    EXPECT_EQ(read64(static_cast<const uint8_t*>(table) + 8), 0u);

    const EventLog log = tcg2_log(tpm.protocol(), EFI_TCG2_EVENT_LOG_FORMAT_TCG_2);
    // Once GetEventLog has been called, each later measurement is also appended to the final
    // events table, so the count becomes 1.
    ASSERT_EQ(efi_measure_event_data(kData.data(), kData.size(), MEASURED_INITRD), EFI_SUCCESS);
    EXPECT_EQ(read64(static_cast<const uint8_t*>(table) + 8), 1u);
    // The same entry as the log's new last one.
    const Bytes log_bytes = tpm.crypto_agile_log()->bytes();
    const Bytes final_events = tpm.final_events()->events();
    ASSERT_LE(final_events.size(), log_bytes.size());
    // ASSERT_LE first keeps the iterator subtraction inside the log; the table's bytes must equal
    // the log's tail.
    EXPECT_EQ(Bytes(log_bytes.end() - static_cast<long>(final_events.size()), log_bytes.end()), final_events);
    EXPECT_GT(tcg2_log(tpm.protocol(), EFI_TCG2_EVENT_LOG_FORMAT_TCG_2).last, log.last);
}

TEST(Tcg2Model, FullLogIsMarkedTruncated) {
    simfw::Machine machine;
    simfw::Tcg2Config config;
    config.log_capacity = 1024;
    simfw::Tcg2Model tpm(machine, config);
    EFI_STATUS status = EFI_SUCCESS;
    // The loop stops at the first failing measurement, so status holds that call's result; if all
    // 20 fit in 1024 bytes, status stays EFI_SUCCESS and the expectation fails.
    for (int i = 0; i < 20 && status == EFI_SUCCESS; i++)
        status = efi_measure_event_data(kData.data(), kData.size(), MEASURED_INITRD);
    EXPECT_EQ(status, EFI_VOLUME_FULL);
    EXPECT_TRUE(tcg2_log(tpm.protocol(), EFI_TCG2_EVENT_LOG_FORMAT_TCG_2).truncated);
}

TEST(CcModel, LogIsCryptoAgileWithSha384AndHasItsOwnFinalEventsTable) {
    simfw::Machine machine;
    simfw::CcModel cc(machine);
    // The CC model publishes its final events table under the CC GUID only, not the TCG2 one.
    ASSERT_NE(machine.config_table(EFI_CC_FINAL_EVENTS_TABLE_GUID), nullptr);
    EXPECT_EQ(machine.config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID), nullptr);

    EFI_CC_MEASUREMENT_PROTOCOL* protocol = cc.protocol();
    EventLog log;
    ASSERT_EQ(protocol->GetEventLog(protocol, EFI_CC_EVENT_LOG_FORMAT_TCG_2, &log.location, &log.last,
                                    &log.truncated),
              EFI_SUCCESS);
    // Same Spec ID layout as the TCG2 log, but with a single algorithm entry.
    EXPECT_EQ(read32(at(log.location) + 32 + 24), 1u);
    EXPECT_EQ(read32(at(log.location) + 32 + 28), 0x0030000Cu);  // SHA-384, 48 bytes

    ASSERT_EQ(efi_measure_event_data(kData.data(), kData.size(), MEASURED_INITRD), EFI_SUCCESS);
    const Bytes final_events = cc.final_events()->events();
    ASSERT_FALSE(final_events.empty());
    EXPECT_EQ(read32(final_events.data()), 3u);  // PCR 9 maps to register 3 on this guest
    // After the 4-byte index, 4-byte type, 4-byte digest count and 2-byte algorithm ID, the
    // 48-byte SHA-384 digest spans 14..62.
    EXPECT_EQ(Bytes(final_events.begin() + 14, final_events.begin() + 62),
              simfw::sha384(kData.data(), kData.size()));

    UINT32 index = 0;
    // Index 16 is refused by MapPcrToMrIndex with EFI_INVALID_PARAMETER.
    EXPECT_EQ(protocol->MapPcrToMrIndex(protocol, 16, &index), EFI_INVALID_PARAMETER);
    // The CC protocol refuses the TCG 1.2 format as well.
    EXPECT_EQ(protocol->GetEventLog(protocol, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, &log.location, &log.last,
                                    &log.truncated),
              EFI_INVALID_PARAMETER);
}

}  // namespace
