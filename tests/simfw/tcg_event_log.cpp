/*
 * Serializes TCG event records and stores them in firmware-allocated memory. The builders produce
 * the SHA-1-only record layout, the multi-digest agile layout, and the Spec ID event that opens an
 * agile log. LogArea appends such byte strings into a fixed zeroed buffer. FinalEventsTable wraps
 * a LogArea behind a 16-byte header that is published as a configuration table. read_event_record
 * parses a caller's event structure into an EventRecord.
 */
#include "simfw/tcg_event_log.h"

#include <cstring>

namespace simfw {

namespace {

void put(std::vector<uint8_t>& out, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + size);
}

// The integers are copied in host byte order.
void put32(std::vector<uint8_t>& out, UINT32 v) { put(out, &v, 4); }
void put16(std::vector<uint8_t>& out, UINT16 v) { put(out, &v, 2); }

}  // namespace

std::vector<uint8_t> tcg_pcr_event(UINT32 pcr, UINT32 event_type, const Digest& sha1_digest,
                                   const std::vector<uint8_t>& data) {
    EXPECT_EQ(sha1_digest.size(), 20u);
    std::vector<uint8_t> out;
    // The layout is PCR, type, 20-byte SHA-1 digest, data size, then data: 32 bytes plus the data.
    put32(out, pcr);
    put32(out, event_type);
    put(out, sha1_digest.data(), 20);
    put32(out, static_cast<UINT32>(data.size()));
    put(out, data.data(), data.size());
    return out;
}

std::vector<uint8_t> tcg_pcr_event2(UINT32 pcr, UINT32 event_type, const DigestList& digests,
                                    const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    put32(out, pcr);
    put32(out, event_type);
    // Each digest follows its algorithm id with no size field of its own. With SHA-1 and SHA-256
    // banks, a record is 72 bytes plus the data.
    put32(out, static_cast<UINT32>(digests.size()));
    for (const auto& [algorithm, digest] : digests) {
        put16(out, algorithm);
        put(out, digest.data(), digest.size());
    }
    put32(out, static_cast<UINT32>(data.size()));
    put(out, data.data(), data.size());
    return out;
}

std::vector<uint8_t> spec_id_event(const std::vector<UINT16>& algorithms) {
    std::vector<uint8_t> data;
    put(data, "Spec ID Event03", 16);  // the signature with its NUL
    put32(data, 0);                     // platformClass: client
    data.push_back(0);                  // specVersionMinor
    data.push_back(2);                  // specVersionMajor
    data.push_back(2);                  // specErrata
    data.push_back(2);                  // uintnSize: UINT64
    // The data comes to 29 bytes plus 4 per algorithm, so 37 bytes for two banks.
    put32(data, static_cast<UINT32>(algorithms.size()));
    for (UINT16 algorithm : algorithms) {
        put16(data, algorithm);
        put16(data, static_cast<UINT16>(tpm_digest_size(algorithm)));
    }
    data.push_back(0);  // vendorInfoSize
    // This is written in the SHA-1-only layout with a zero digest on PCR 0, whatever banks are
    // active.
    return tcg_pcr_event(0, EV_NO_ACTION, Digest(20, 0), data);
}

LogArea::LogArea(Machine& machine, EFI_MEMORY_TYPE type, UINT64 capacity)
    : base_(machine.firmware_allocate(type, capacity)), capacity_(capacity) {
    // The buffer is zeroed, so its unused tail reads as zeros.
    std::memset(reinterpret_cast<void*>(base_), 0, capacity);
}

bool LogArea::append(const std::vector<uint8_t>& entry) {
    // An entry that does not fit is not written at all. truncated_ then stays set, while used_ and
    // entries_ are left unchanged.
    if (used_ + entry.size() > capacity_) {
        truncated_ = true;
        return false;
    }
    std::memcpy(reinterpret_cast<void*>(base_ + used_), entry.data(), entry.size());
    last_offset_ = used_;
    used_ += entry.size();
    entries_++;
    return true;
}

std::vector<uint8_t> LogArea::bytes() const {
    const auto* p = reinterpret_cast<const uint8_t*>(base_);
    return std::vector<uint8_t>(p, p + used_);
}

FinalEventsTable::FinalEventsTable(Machine& machine, const EFI_GUID& guid, UINT64 capacity)
    : area_(machine, EfiACPIMemoryNVS, capacity) {
    // The header holds the version in its first 8 bytes, then a UINT64 event count at offset 8
    // that starts at zero. It is the area's first entry, so the area's own entry count includes
    // it.
    std::vector<uint8_t> header(16, 0);
    std::memcpy(header.data(), &EFI_TCG2_FINAL_EVENTS_TABLE_VERSION, 8);
    area_.append(header);
    machine.install_config_table(guid, reinterpret_cast<void*>(area_.location()));
}

bool FinalEventsTable::append(const std::vector<uint8_t>& entry) {
    if (!area_.append(entry)) return false;
    // The count in table memory is raised only after the entry fits, so it never counts a rejected
    // event.
    auto* count = reinterpret_cast<UINT64*>(area_.location() + 8);
    ++*count;
    return true;
}

UINT64 FinalEventsTable::number_of_events() const {
    UINT64 count;
    std::memcpy(&count, reinterpret_cast<const void*>(area_.location() + 8), 8);
    return count;
}

std::vector<uint8_t> FinalEventsTable::events() const {
    std::vector<uint8_t> all = area_.bytes();
    // The 16-byte header is skipped, leaving only the event records.
    return std::vector<uint8_t>(all.begin() + 16, all.end());
}

}  // namespace simfw

namespace simfw {

std::optional<EventRecord> read_event_record(const void* event) {
    const auto* p = static_cast<const uint8_t*>(event);
    EventRecord r;
    std::memcpy(&r.size, p, 4);
    std::memcpy(&r.header_size, p + 4, 4);
    std::memcpy(&r.header_version, p + 8, 2);
    // The header fields after the 4-byte size are header_size (4), header_version (2),
    // register_index (4) and event_type (4), which makes 14 bytes. The size must therefore be at
    // least 18; a size of 22 leaves 4 bytes of event data.
    if (r.header_size != 14 || r.header_version != 1 || r.size < 4 + r.header_size) return std::nullopt;
    std::memcpy(&r.register_index, p + 10, 4);
    std::memcpy(&r.event_type, p + 14, 4);
    // bytes keeps the whole record, including its size field; event_data starts at offset 18.
    r.bytes.assign(p, p + r.size);
    r.event_data.assign(p + 4 + r.header_size, p + r.size);
    return r;
}

}  // namespace simfw
