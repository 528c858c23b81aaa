// Copying a log into the event-log table: how much of it, in which format,
// with how many bytes of final events, and what happens to logs and
// final-events tables whose data breaks the TCG formats. Logs lie at the
// end of heap blocks of their exact size, so that a read past them is
// caught under AddressSanitizer.
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "event_log/event_log_fixture.h"
#include "event_log/tcg_log_bytes.h"

namespace {

using namespace event_log_test;
using namespace tcg_bytes;
using simfw::Service;

// A crypto-agile log: the header, then the events; the last one is last.
struct AgileLog {
    // last_offset is where the last event starts; with no events it stays 0, so last() points at
    // the header. Example: a header of H bytes and two 82-byte events give last_offset H + 82 and
    // a log of H + 164 bytes.
    explicit AgileLog(const std::vector<Bytes>& events, const Bytes& header = sha1_sha256_header()) {
        Bytes all = header;
        last_offset = 0;
        for (const Bytes& e : events) {
            last_offset = all.size();
            all = all + e;
        }
        bytes = all;
        // buffer holds its own exact-size copy, so first() and last() point into memory that ends
        // where the log ends.
        buffer.emplace(all);
    }
    const void* first() const { return buffer->data(); }
    const void* last() const { return buffer->at(last_offset); }
    Bytes bytes;
    size_t last_offset;
    std::optional<ExactBuffer> buffer;
};

struct LengthCase {
    const char* name;
    std::function<Bytes()> last_event;
    bool last_counted;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class AgileLogLength : public EventLogTest, public testing::WithParamInterface<LengthCase> {};

// The first event always sizes, so the case's last event decides whether log_length covers the
// whole log or stops at last_offset.
TEST_P(AgileLogLength, CountsTheLastEventOnlyWhenItCanBeSized) {
    const LengthCase& c = GetParam();
    const AgileLog log({event_82(0), c.last_event()});
    const simfw::Holdings before = m.holdings();

    efi_install_event_log_table(2, log.first(), log.last(), nullptr);

    const uint32_t expected = c.last_counted ? log.bytes.size() : log.last_offset;
    const PublishedLog table = published_log(m);
    EXPECT_EQ(table.log_length, expected);
    EXPECT_EQ(table.log_format, 2);
    EXPECT_EQ(table.final_events_length, 0u);
    EXPECT_EQ(table.log, Bytes(log.bytes.begin(), log.bytes.begin() + expected));
    EXPECT_EQ(table.trailer, Bytes(3, 0));
    simfw::Holdings after = before;
    // The table is one ACPI-reclaim pool block 12 bytes larger than the copied log. It holds a
    // 4-byte log_length, a 4-byte final_events_length, a 1-byte log_format, then the log and three
    // zero bytes. For the Sized case with an H-byte header that is H + 164 + 12.
    after.pool_blocks[EfiACPIReclaimMemory]++;
    after.pool_bytes[EfiACPIReclaimMemory] += expected + 12;
    EXPECT_EQ(m.holdings(), after);
    EXPECT_EQ(m.console_text(), "");
}

// Only Sized counts. The other cases are refused for naming SHA-384, which the header does not
// list; for a zero type with no data; for one digest where the header lists two; and for an
// EventSize far past the bytes present.
INSTANTIATE_TEST_SUITE_P(
    LastEvents, AgileLogLength,
    testing::Values(
        LengthCase{"Sized", [] { return event_82(); }, true},
        LengthCase{"AlgorithmNotListed", [] { return agile_event(9, 6, {{kSha1, 20}, {kSha384, 48}}, 10); }, false},
        LengthCase{"TypeAndDataZero", [] { return agile_event(9, 0, {{kSha1, 20}, {kSha256, 32}}, 0); }, false},
        LengthCase{"DigestCountDiffers", [] { return agile_event(9, 6, {{kSha1, 20}}, 10); }, false},
        // An EventSize far beyond the log's end: the copy would read past it.
        LengthCase{"DataSizeBeyondBound",
                   [] { return agile_event(9, 6, {{kSha1, 20}, {kSha256, 32}}, 0x7fffffff, true); }, false}),
    [](const testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

// With no events, last() equals first(). The header is refused as its own last event, so the
// length is last_offset 0 plus 0.
TEST_F(EventLogTest, HeaderAloneGivesAnEmptyCopy) {
    const AgileLog log({});
    efi_install_event_log_table(2, log.first(), log.last(), nullptr);
    EXPECT_EQ(published_log(m).log_length, 0u);
}

TEST_F(EventLogTest, BrokenHeaderLeavesTheLastEventAndTheFinalEventsOut) {
    Bytes header = sha1_sha256_header();
    // Overwriting the signature's terminating NUL means no event can be sized against this header.
    // The event before the last is still copied, the last is dropped and the final events count as
    // 0 bytes.
    header[kSpecIdSignature + 15] = '!';
    const AgileLog log({event_82(0), event_82()}, header);
    const ExactBuffer final_table(final_events_table(1, event_82()));
    efi_install_event_log_table(2, log.first(), log.last(), final_table.data());
    EXPECT_EQ(published_log(m).log_length, log.last_offset);
    EXPECT_EQ(published_log(m).final_events_length, 0u);
}

TEST_F(EventLogTest, Tcg12LogSizedByItsLastEvent) {
    const Bytes first = pcr_event(0, 8, Bytes(5, 1));
    const ExactBuffer log(first + pcr_event(4, 1, Bytes(10, 2)));
    const ExactBuffer final_table(final_events_table(1, event_82()));
    efi_install_event_log_table(1, log.data(), log.at(first.size()), final_table.data());

    const PublishedLog table = published_log(m);
    // 42 is 32 bytes of PCRIndex, EventType, SHA-1 digest and EventSize, plus 10 data bytes. The
    // first event is 37 bytes, so the total is 79.
    EXPECT_EQ(table.log_length, first.size() + 42);
    EXPECT_EQ(table.log_format, 1);
    EXPECT_EQ(table.log, Bytes(log.data(), log.data() + log.size()));
    EXPECT_EQ(table.trailer, Bytes(3, 0));
}

TEST_F(EventLogTest, Tcg12LastEventBeyondTheBoundIsLeftOut) {
    const Bytes first = pcr_event(0, 8, Bytes(5, 1));
    Bytes last = pcr_event(4, 1, {});
    // Offset 28 is EventSize. 0xfffffff0 is above the data bound, so only the first event's 37
    // bytes are published.
    set32(last, 28, 0xfffffff0);
    const ExactBuffer log(first + last);
    efi_install_event_log_table(1, log.data(), log.at(first.size()), nullptr);
    EXPECT_EQ(published_log(m).log_length, first.size());
}

TEST_F(EventLogTest, EmptyLogGivesTheFieldsAndThreeZeroBytes) {
    const AgileLog log({});
    const ExactBuffer final_table(final_events_table(1, event_82()));
    // A null last entry gives an empty log, while the final-events walk still runs and yields 82.
    efi_install_event_log_table(2, log.first(), nullptr, final_table.data());

    const auto* table = reinterpret_cast<const uint8_t*>(event_log_table(m));
    // These are little-endian log_length 0, final_events_length 82 and log_format 2, then the
    // three trailing zeros: exactly the 12 pool bytes.
    const Bytes expected{0, 0, 0, 0, 82, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(Bytes(table, table + 12), expected);
    EXPECT_EQ(m.pool_bytes(EfiACPIReclaimMemory), 12u);
}

TEST_F(EventLogTest, LastEntryBeforeTheFirstIsNotPublished) {
    const AgileLog log({event_82()});
    const simfw::Holdings before = m.holdings();
    // first and last are swapped, so last precedes first: nothing is allocated, installed or
    // printed.
    efi_install_event_log_table(2, log.last(), log.first(), nullptr);
    EXPECT_EQ(event_log_table(m), nullptr);
    EXPECT_EQ(m.holdings(), before);
    EXPECT_EQ(m.console_text(), "");
}

TEST_F(EventLogTest, AllocationFailureIsReported) {
    const AgileLog log({event_82()});
    m.fail_nth(Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
    efi_install_event_log_table(2, log.first(), log.last(), nullptr);
    EXPECT_EQ(event_log_table(m), nullptr);
    EXPECT_EQ(m.console_text(), handover_test::stub_line("ERROR: Unable to allocate memory for event log\n"));
}

TEST_F(EventLogTest, InstallationFailureFreesTheTableSilently) {
    const AgileLog log({event_82()});
    const simfw::Holdings before = m.holdings();
    // The table is allocated and then installation fails. It must be freed with no message, unlike
    // the allocation failure above.
    m.fail_nth(Service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES);
    efi_install_event_log_table(2, log.first(), log.last(), nullptr);
    EXPECT_EQ(event_log_table(m), nullptr);
    EXPECT_TRUE(m.nothing_held_beyond(before));
    EXPECT_EQ(m.console_text(), "");
}

// ---- final events ----

struct FinalCase {
    const char* name;
    uint64_t number_of_events;
    std::function<Bytes()> events;  // what the table holds after its header
    uint32_t expected;
};

void PrintTo(const FinalCase& c, std::ostream* os) { *os << c.name; }

class FinalEventsWalk : public EventLogTest, public testing::WithParamInterface<FinalCase> {};

// The same count is checked twice: through the published table, and by calling final_events_length
// directly with the log's header.
TEST_P(FinalEventsWalk, CountsTheEventsUpToTheFirstUnsizable) {
    const FinalCase& c = GetParam();
    const AgileLog log({event_82()});
    const ExactBuffer final_table(final_events_table(c.number_of_events, c.events()));
    efi_install_event_log_table(2, log.first(), log.last(), final_table.data());
    EXPECT_EQ(published_log(m).final_events_length, c.expected);
    EXPECT_EQ(final_events_length(final_table.data(), log.first()), c.expected);
}

// Three events count 82 + 82 + 80 = 244. The walk stops after 82 at the event naming SHA-384. A
// count of 2 takes 164 of three events. Of 5 claimed events, the zero bytes after two cannot be
// sized, giving 164. Only the low 32 bits of NumberOfEvents count: 0x100000000 gives 0, and
// 0x80000000, taken as negative, gives 0. An oversized EventSize stops the walk after 82.
INSTANTIATE_TEST_SUITE_P(
    Tables, FinalEventsWalk,
    testing::Values(
        FinalCase{"ThreeEvents", 3, [] { return event_82() + event_82() + agile_event_of_size(80); }, 244},
        FinalCase{"SecondNamesAnUnlistedAlgorithm", 3,
                  [] { return event_82() + agile_event(9, 6, {{kSha1, 20}, {kSha384, 48}}, 10) + event_82(); }, 82},
        FinalCase{"NoEvents", 0, [] { return Bytes{}; }, 0},
        FinalCase{"CountCoversAPrefix", 2, [] { return event_82() + event_82() + event_82(); }, 164},
        // Firmware zero-fills the area past its last event.
        FinalCase{"CountBeyondTheEventsThenZeros", 5, [] { return event_82() + event_82() + Bytes(12, 0); }, 164},
        FinalCase{"OnlyTheLow32BitsCount", 0x100000000, [] { return event_82(); }, 0},
        FinalCase{"NegativeLow32Bits", 0x80000000, [] { return event_82(); }, 0},
        FinalCase{"EventDataBeyondBound", 3,
                  [] { return event_82() + agile_event(9, 6, {{kSha1, 20}, {kSha256, 32}}, 0x01000001, true); },
                  82}),
    [](const testing::TestParamInfo<FinalCase>& info) { return std::string(info.param.name); });

// A null table gives 0 without being read.
TEST_F(EventLogTest, NoFinalEventsTableGivesZero) { EXPECT_EQ(final_events_length(nullptr, nullptr), 0u); }

}  // namespace
