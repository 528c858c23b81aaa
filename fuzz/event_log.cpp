// The sizing of measurement-log events and the copy of the log into the
// event-log table, with the length of the final events already logged.
//
// Input: a control byte; u32 `where` (little-endian); u64 NumberOfEvents of
// the final-events table; u32 L, the log's byte count (cut to what the input
// holds); L log bytes; the rest are the final-events table's events.
// Control bits: 0x01 the log is crypto-agile (else TCG 1.2); 0x06 where the
// last entry is: 0x00 none (an empty log), 0x02 the entry numbered `where`
// (0 is the first) of a walk from the first, or the walk's last entry when
// it finds fewer, 0x04 at byte offset `where` modulo L + 1, 0x06 `where` + 1
// bytes before the first; 0x08 a final-events table is given; 0x10
// AllocatePool fails; 0x20 InstallConfigurationTable fails.
//
// The log and the final-events table each end a heap block of their exact
// size, so a read past them is caught by AddressSanitizer. The stub knows
// the log only by its first and last entries, and the final-events table by
// its count: it cannot help reading past a log whose last entry, or a table
// whose events, run beyond their memory. Such inputs break the firmware's
// side of the interface and are not run (the table's count is cut to the
// whole events it holds). Every size is checked against a walk of the TCG
// formats written here, which knows only the buffers' ends and the stub's
// bounds.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "simfw/machine.h"
#include "tables/event_log_table.h"
#include "tables/tcg_event_size.h"

namespace {

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16; }
uint64_t get64(const uint8_t* p) { return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32; }

// An entry as the format lays it out: its size, and whether the stub's
// tests and bounds accept it (else the stub sizes it as 0). Empty when the
// bytes that tell end before the buffer does not.
struct Entry {
    uint64_t size;
    bool accepted;
};

// The spec-ID header at the start of a crypto-agile log.
struct Header {
    bool valid = false;        // a spec-ID event by the format's tests
    bool in_bounds = false;    // and within the stub's bounds
    const uint8_t* sizes = nullptr;  // the digestSizes table
    uint32_t algorithms = 0;
};

class Walker {
public:
    Walker(const uint8_t* bytes, uint64_t size) : bytes_(bytes), size_(size) {}

    bool fits(uint64_t at, uint64_t count) const { return at <= size_ && count <= size_ - at; }

    // A TCG_PCR_EVENT: 32 bytes, then EventSize bytes of data.
    std::optional<Entry> pcr_event(uint64_t at) const {
        if (!fits(at, 32)) return std::nullopt;
        const uint32_t data = get32(bytes_ + at + 28);
        if (!fits(at, 32 + uint64_t{data})) return std::nullopt;
        return Entry{32 + uint64_t{data}, data <= TCG_LOG_MAX_EVENT_DATA_BYTES};
    }

    // The log's first event read as a spec-ID header; empty when it does not
    // lie whole in the buffer.
    std::optional<Header> header() const {
        const auto entry = pcr_event(0);
        if (!entry) return std::nullopt;
        Header h;
        const uint8_t* e = bytes_;
        const uint32_t data = get32(e + 28);
        static const uint8_t zeros[20] = {};
        static const char signature[16] = "Spec ID Event03";
        if (get32(e) != 0 || get32(e + 4) != 3 || std::memcmp(e + 8, zeros, 20) != 0 || data < 28 ||
            std::memcmp(e + 32, signature, 16) != 0)
            return h;
        h.algorithms = get32(e + 32 + 24);
        if (h.algorithms == 0 || uint64_t{h.algorithms} * 4 + 28 > data) return h;
        h.valid = true;
        h.in_bounds = h.algorithms <= TCG_LOG_MAX_ALGORITHMS;
        h.sizes = e + 32 + 28;
        return h;
    }

    // A TCG_PCR_EVENT2 at `at` of `bytes` (the log or the final events).
    std::optional<Entry> agile_event(const Header& h, uint64_t at) const {
        if (!h.valid) return Entry{0, false};  // the stub reads nothing of the event
        if (!fits(at, 12)) return std::nullopt;
        const uint32_t count = get32(bytes_ + at + 8);
        // The stub looks no further than the count when it differs.
        if (count != h.algorithms || !h.in_bounds) return Entry{0, false};
        uint64_t offset = 12;
        bool accepted = true;
        for (uint32_t i = 0; i < count; i++) {
            if (!fits(at + offset, 2)) return std::nullopt;
            const uint16_t id = get16(bytes_ + at + offset);
            std::optional<uint16_t> digest;
            for (uint32_t a = 0; a < h.algorithms && !digest; a++)
                if (get16(h.sizes + 4 * a) == id) digest = get16(h.sizes + 4 * a + 2);
            if (!digest) return Entry{0, false};
            // The stub stops at a digest longer than any TCG hash's.
            if (*digest > TCG_LOG_MAX_DIGEST_BYTES) return Entry{0, false};
            offset += 2 + *digest;
        }
        if (!fits(at + offset, 4)) return std::nullopt;
        const uint32_t data = get32(bytes_ + at + offset);
        const uint64_t size = offset + 4 + data;
        if (!fits(at, size)) return std::nullopt;
        if (get32(bytes_ + at + 4) == 0 && data == 0) accepted = false;
        if (data > TCG_LOG_MAX_EVENT_DATA_BYTES) accepted = false;
        return Entry{size, accepted};
    }

private:
    const uint8_t* bytes_;
    uint64_t size_;
};

// Bytes in a heap block of exactly their size (one byte for none).
std::unique_ptr<uint8_t[]> exact_copy(const uint8_t* bytes, size_t size) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(block.get(), bytes, size);
    return block;
}

uint32_t stub_size(bool agile, const uint8_t* event, const uint8_t* first) {
    return agile ? tcg2_event_size(event, first) : tcg_pcr_event_size(event);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kFixed = 1 + 4 + 8 + 4;
    if (size < kFixed) return -1;
    const uint8_t control = data[0];
    const bool agile = control & 0x01;
    const unsigned last_mode = control & 0x06;
    const bool with_final = control & 0x08;
    const uint32_t where = get32(data + 1);
    uint64_t number_of_events = get64(data + 5);
    const size_t log_size = std::min<size_t>(get32(data + 13), size - kFixed);
    const uint8_t* log_source = data + kFixed;
    const uint8_t* events_source = log_source + log_size;
    const size_t events_size = size - kFixed - log_size;

    const auto log = exact_copy(log_source, log_size);
    const uint8_t* first = log.get();
    const Walker in_log(first, log_size);
    std::optional<Header> header;
    if ((agile && last_mode != 0x00) || with_final) {
        // The stub reads the first event as the header.
        header = in_log.header();
        if (!header) return -1;
    }

    // Where the last entry lies, and what it must come to.
    uintptr_t last = 0;
    uint64_t expected_length = 0;
    bool published = true;
    auto entry_at = [&](uint64_t at) -> std::optional<Entry> {
        return agile ? in_log.agile_event(*header, at) : in_log.pcr_event(at);
    };
    auto expect_last_at = [&](uint64_t at) -> bool {
        const auto entry = entry_at(at);
        if (!entry) return false;
        const uint32_t sized = stub_size(agile, first + at, first);
        fuzz::check(sized == (entry->accepted ? entry->size : 0), "an event sized otherwise than its format says");
        last = reinterpret_cast<uintptr_t>(first + at);
        expected_length = at + (entry->accepted ? entry->size : 0);
        return true;
    };
    if (last_mode == 0x02) {
        // A walk by the format: the first entry of a crypto-agile log is its
        // TCG_PCR_EVENT header, the others TCG_PCR_EVENT2.
        uint64_t at = 0;
        for (uint32_t i = 0; i < where; i++) {
            const auto entry = (i == 0 || !agile) ? in_log.pcr_event(at) : in_log.agile_event(*header, at);
            if (!entry || entry->size == 0 || !in_log.fits(at + entry->size, 1)) break;
            at += entry->size;
        }
        if (!expect_last_at(at)) return -1;
    } else if (last_mode == 0x04) {
        if (!expect_last_at(where % (uint64_t{log_size} + 1))) return -1;
    } else if (last_mode == 0x06) {
        last = reinterpret_cast<uintptr_t>(first) - 1 - where;
        if (last > reinterpret_cast<uintptr_t>(first)) return -1;  // wrapped round: not before it
        published = false;
    }

    // The final-events table and the length the stub must reach: it counts
    // the low 32 bits of NumberOfEvents as signed, walks with the log's first
    // event as header (whatever the log's format) and stops at an event it
    // cannot size. A count beyond the events that lie whole in the bytes is
    // cut to them.
    std::unique_ptr<uint8_t[]> final_table;
    uint64_t expected_final = 0;
    if (with_final) {
        const Walker in_events(events_source, events_size);
        const int32_t stub_count = static_cast<int32_t>(static_cast<uint32_t>(number_of_events));
        uint64_t at = 0;
        for (int64_t i = 0; i < stub_count; i++) {
            const auto entry = in_events.agile_event(*header, at);
            if (!entry) {
                number_of_events = static_cast<uint64_t>(i);
                break;
            }
            if (!entry->accepted) break;
            fuzz::check(tcg2_event_size(events_source + at, first) == entry->size, "a final event sized wrongly");
            expected_final += entry->size;
            at += entry->size;
        }

        std::vector<uint8_t> bytes(16, 0);
        bytes[0] = 1;
        for (int i = 0; i < 8; i++) bytes[8 + i] = static_cast<uint8_t>(number_of_events >> (8 * i));
        bytes.insert(bytes.end(), events_source, events_source + events_size);
        final_table = exact_copy(bytes.data(), bytes.size());
    }

    fuzz::reset_stub_globals();
    simfw::Machine m(fuzz::small_machine());
    const bool allocation_fails = control & 0x10;
    const bool installation_fails = control & 0x20;
    if (allocation_fails) m.fail_nth(simfw::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
    if (installation_fails) m.fail_nth(simfw::Service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES);
    const simfw::Holdings before = m.holdings();

    efi_install_event_log_table(agile ? 2 : 1, first, reinterpret_cast<const void*>(last), final_table.get());

    const auto* table = static_cast<const EventLogTable*>(m.config_table(HALVO_EFI_EVENT_LOG_TABLE_GUID));
    fuzz::context() = "console: " + m.console_text();
    if (!published || allocation_fails || installation_fails) {
        fuzz::check(table == nullptr, "a table published that could not be");
        fuzz::check(m.nothing_held_beyond(before), "a table not published still holds memory");
        const bool message = m.console_text() != "";
        fuzz::check(message == (published && allocation_fails), "a message where none belongs, or none");
        return 0;
    }
    fuzz::check(table != nullptr, "no table published");
    fuzz::check(m.console_text() == "", "a message with the table published");
    fuzz::check(table->log_length == expected_length, "the log's length is not that of its entries");
    fuzz::check(table->log_length <= log_size, "the log's length reaches past the log");
    fuzz::check(table->log_format == (agile ? 2 : 1), "the wrong log format");
    fuzz::check(std::memcmp(table->log_bytes, first, table->log_length) == 0, "the copy differs from the log");
    static const uint8_t zeros[3] = {};
    fuzz::check(std::memcmp(table->log_bytes + table->log_length, zeros, 3) == 0, "no three zero bytes after the log");
    fuzz::check(table->final_events_length == expected_final, "the final events' length is not that of their events");
    fuzz::check(table->final_events_length <= events_size, "the final events' length reaches past the table");
    simfw::Holdings after = before;
    after.pool_blocks[EfiACPIReclaimMemory]++;
    after.pool_bytes[EfiACPIReclaimMemory] += table->log_length + EVENT_LOG_TABLE_EXTRA_BYTES;
    fuzz::check(m.holdings() == after, "the table is not the one pool block held");
    return 0;
}
