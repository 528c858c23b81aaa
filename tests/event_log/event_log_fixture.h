// Reading back the event-log table the stub published.
#pragma once

#include <vector>

#include "handover/handover_harness.h"
#include "simfw/machine.h"
#include "tables/event_log_table.h"

namespace event_log_test {

using Bytes = std::vector<uint8_t>;

struct PublishedLog {
    uint32_t log_length;
    uint32_t final_events_length;
    uint8_t log_format;
    Bytes log;
    Bytes trailer;  // the three bytes after the log
};

// Returns null when no table is installed under the GUID, which the tests compare against.
inline const EventLogTable* event_log_table(const simfw::Machine& m) {
    return static_cast<const EventLogTable*>(m.config_table(HALVO_EFI_EVENT_LOG_TABLE_GUID));
}

// Call this only after a table exists. It copies log_length bytes plus the three bytes after them,
// so the table must hold log_length + 3 bytes past log_bytes.
inline PublishedLog published_log(const simfw::Machine& m) {
    const auto* table = event_log_table(m);
    const uint8_t* log = table->log_bytes;
    return PublishedLog{table->log_length, table->final_events_length, table->log_format,
                        Bytes(log, log + table->log_length), Bytes(log + table->log_length, log + table->log_length + 3)};
}

// An EFI_TCG2_FINAL_EVENTS_TABLE: Version 1, NumberOfEvents, the events.
inline Bytes final_events_table(uint64_t number_of_events, const Bytes& events) {
    // Version is byte 0 of a 16-byte header, and NumberOfEvents sits little-endian in bytes 8 to
    // 15. For 3 events, table[8] is 3 and the other bytes stay 0.
    Bytes table(16, 0);
    table[0] = 1;
    for (int i = 0; i < 8; i++) table[8 + i] = static_cast<uint8_t>(number_of_events >> (8 * i));
    table.insert(table.end(), events.begin(), events.end());
    return table;
}

// gtest builds a new fixture per test, so each test gets its own Machine m.
class EventLogTest : public handover_test::StubStateTest {
protected:
    simfw::Machine m;
};

}  // namespace event_log_test
