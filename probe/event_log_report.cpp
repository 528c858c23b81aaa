#include "event_log_report.h"

#include "config_table_lookup.h"
#include "memory_map_report.h"
#include "memory_map_view.h"
#include "report.h"
#include "tcg_log_walk.h"
#include "uefi/efi_guids.h"

namespace {

// Enough for the whole log of these machines' firmware; a bound against
// garbage counts.
constexpr uint32_t MAX_REPORTED_EVENTS = 512;
// Event data reported per event: a tagged event of the stub is 8 + 26 bytes.
constexpr uint32_t MAX_REPORTED_EVENT_DATA = 64;

constexpr uint32_t LOG_FORMAT_CRYPTO_AGILE = 2;

void report_events(const uint8_t* log, uint32_t length, const AgileLogHeader& header) {
    uint64_t offset = header.size;
    uint32_t index = 0;
    while (offset < length && index < MAX_REPORTED_EVENTS) {
        AgileEvent event;
        if (!read_agile_event(header, log + offset, length - offset, &event)) break;
        const uint32_t shown = event.data_size < MAX_REPORTED_EVENT_DATA ? event.data_size : MAX_REPORTED_EVENT_DATA;
        ReportLine("event_log.event", index++)
            .text("pcr=").dec(event.pcr).text(" type=").hex(event.type).text(" size=").dec(event.data_size)
            .text(" data=").hex_bytes(event.data, shown);
        offset += event.size;
    }
    report_dec("event_log.events", index);
    // The events fill the copy exactly: the last one ends where it ends.
    report_yes_no("event_log.walk_ends_at_length", offset == length);
    if (offset != length) report_failed_check("event_log_walk");
}

// The firmware's final events, sized with the copied log's header; the
// room is what the memory map gives the table's region. Each event's PCR,
// type and first bytes of data go on a line "final_event.<n>" of their own.
void report_final_events(const ProbeContext& context, const AgileLogHeader* header) {
    const uint64_t address = find_and_report_config_table(context, EFI_TCG2_FINAL_EVENTS_TABLE_GUID, "final_events.table");
    if (address == 0) return;
    const auto* table = reinterpret_cast<const uint8_t*>(address);
    const uint64_t count = *reinterpret_cast<const uint64_t*>(table + 8);
    report_dec("final_events.number", count);
    if (!header || !context.memory_map_usable) return;
    const EFI_MEMORY_DESCRIPTOR* region = descriptor_containing(context, address);
    if (!region) {
        report_failed_check("final_events_region");
        return;
    }
    const uint64_t room = descriptor_end(region) - (address + 16);
    // Report lines cannot nest: the sizes are kept for a line after the events.
    uint32_t sizes[MAX_REPORTED_EVENTS];
    uint32_t walked = 0;
    uint64_t offset = 0;
    for (; walked < count && walked < MAX_REPORTED_EVENTS; walked++) {
        AgileEvent event;
        if (!read_agile_event(*header, table + 16 + offset, room - offset, &event)) {
            report_failed_check("final_events_walk");
            break;
        }
        const uint32_t shown = event.data_size < MAX_REPORTED_EVENT_DATA ? event.data_size : MAX_REPORTED_EVENT_DATA;
        ReportLine("final_event", walked).hex(event.pcr).text(" ").hex(event.type).text(" ").hex_bytes(event.data, shown);
        sizes[walked] = event.size;
        offset += event.size;
    }
    ReportLine line("final_events.sizes");
    for (uint32_t i = 0; i < walked; i++) {
        if (i) line.text(",");
        line.dec(sizes[i]);
    }
}

}  // namespace

void report_event_log(const ProbeContext& context) {
    const uint64_t address = find_and_report_config_table(context, HALVO_EFI_EVENT_LOG_TABLE_GUID, "event_log.table");
    if (address == 0) return;
    report_type_at(context, "event_log.memory_type", address);
    const auto* table = reinterpret_cast<const uint8_t*>(address);
    const uint32_t length = read_le32(table);
    const uint8_t format = table[8];
    const uint8_t* log = table + 9;
    report_dec("event_log.format", format);
    report_dec("event_log.length", length);
    report_dec("event_log.final_events_length", read_le32(table + 4));
    report_yes_no("event_log.zero_bytes_after_log", log[length] == 0 && log[length + 1] == 0 && log[length + 2] == 0);

    AgileLogHeader header;
    const bool agile = format == LOG_FORMAT_CRYPTO_AGILE && read_agile_header(log, length, &header);
    if (format == LOG_FORMAT_CRYPTO_AGILE) {
        report_yes_no("event_log.spec_id_header", agile);
        if (agile) report_events(log, length, header);
    }
    report_final_events(context, agile ? &header : nullptr);
}
