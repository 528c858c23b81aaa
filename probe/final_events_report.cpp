// Reports "final_events.count" (or "absent"), then one
// "final_event.<n>=<pcr> <event type> <event data>" per event, the numbers
// in hexadecimal and at most the first 64 bytes of event data as hex digits.
// An event with a digest algorithm of unknown size ends the walk
// ("final_events.walk=stopped").
#include "final_events_report.h"

#include "config_table_lookup.h"
#include "report.h"
#include "uefi/efi_guids.h"

namespace {

constexpr uint64_t MAX_EVENTS = 64;
constexpr uint32_t MAX_DIGESTS = 8;
constexpr uint32_t MAX_EVENT_DATA_SHOWN = 64;

uint32_t read_u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t read_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Digest bytes of a TPM algorithm, 0 when unknown.
uint32_t digest_size(uint16_t algorithm) {
    switch (algorithm) {
        case 0x0004: return 20;  // SHA-1
        case 0x000B: return 32;  // SHA-256
        case 0x000C: return 48;  // SHA-384
        case 0x000D: return 64;  // SHA-512
        case 0x0012: return 32;  // SM3-256
        default: return 0;
    }
}

}  // namespace

void report_final_events(const ProbeContext& context) {
    const uint64_t table = find_config_table(context, EFI_TCG2_FINAL_EVENTS_TABLE_GUID);
    if (table == 0) {
        report_text("final_events.count", "absent");
        return;
    }
    const auto* base = reinterpret_cast<const uint8_t*>(table);
    const uint64_t count = *reinterpret_cast<const uint64_t*>(base + 8);  // after the version
    report_dec("final_events.count", count);
    const uint8_t* p = base + 16;
    for (uint64_t i = 0; i < count && i < MAX_EVENTS; i++) {
        const uint32_t pcr = read_u32(p);
        const uint32_t type = read_u32(p + 4);
        const uint32_t digests = read_u32(p + 8);
        if (digests > MAX_DIGESTS) {
            report_text("final_events.walk", "stopped");
            return;
        }
        p += 12;
        for (uint32_t d = 0; d < digests; d++) {
            const uint32_t size = digest_size(read_u16(p));
            if (size == 0) {
                report_text("final_events.walk", "stopped");
                return;
            }
            p += 2 + size;
        }
        const uint32_t data_size = read_u32(p);
        p += 4;
        ReportLine line("final_event", i);
        line.hex(pcr).text(" ").hex(type).text(" ");
        line.hex_bytes(p, data_size < MAX_EVENT_DATA_SHOWN ? data_size : MAX_EVENT_DATA_SHOWN);
        p += data_size;
    }
}
