// Event logs as TCG measurement firmware keeps them: the TCG 1.2 log
// (TCG_PCR_EVENT entries with SHA-1 digests), the crypto-agile log (a spec-ID
// TCG_PCR_EVENT, then TCG_PCR_EVENT2 entries; a CC log has the same form with
// MrIndex in place of PCRIndex) and the final-events table. Shared by the
// TCG2 and CC protocol models.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "simfw/machine.h"
#include "simfw/tcg_digest.h"

namespace simfw {

constexpr UINT32 EV_POST_CODE = 0x1;
constexpr UINT32 EV_NO_ACTION = 0x3;
constexpr UINT32 EV_SEPARATOR = 0x4;
constexpr UINT32 EV_EVENT_TAG_TYPE = 0x6;
constexpr UINT64 EFI_TCG2_FINAL_EVENTS_TABLE_VERSION = 1;

// One register's extend in every active bank: (algorithm, digest) pairs.
using DigestList = std::vector<std::pair<UINT16, Digest>>;

// Serialised entries.
std::vector<uint8_t> tcg_pcr_event(UINT32 pcr, UINT32 event_type, const Digest& sha1_digest,
                                   const std::vector<uint8_t>& data);
std::vector<uint8_t> tcg_pcr_event2(UINT32 pcr, UINT32 event_type, const DigestList& digests,
                                    const std::vector<uint8_t>& data);
// The first entry of a crypto-agile log: EV_NO_ACTION on PCR 0 with a zero
// digest, whose data is TCG_EfiSpecIDEventStruct ("Spec ID Event03") listing
// the algorithms and their digest sizes.
std::vector<uint8_t> spec_id_event(const std::vector<UINT16>& algorithms);

// A log in firmware-owned memory of a fixed capacity. An entry that does not
// fit is dropped and marks the log truncated, as the TCG protocol says.
class LogArea {
public:
    LogArea(Machine& machine, EFI_MEMORY_TYPE type, UINT64 capacity);
    bool append(const std::vector<uint8_t>& entry);
    EFI_PHYSICAL_ADDRESS location() const { return base_; }
    // Start of the last entry; 0 for an empty log.
    EFI_PHYSICAL_ADDRESS last_entry() const { return entries_ ? base_ + last_offset_ : 0; }
    bool truncated() const { return truncated_; }
    std::vector<uint8_t> bytes() const;  // every entry, back to back
    size_t entry_count() const { return entries_; }

private:
    EFI_PHYSICAL_ADDRESS base_;
    UINT64 capacity_;
    UINT64 used_ = 0;
    UINT64 last_offset_ = 0;
    size_t entries_ = 0;
    bool truncated_ = false;
};

// EFI_TCG2_FINAL_EVENTS_TABLE / EFI_CC_FINAL_EVENTS_TABLE (same layout):
// Version u64, NumberOfEvents u64, then crypto-agile entries. Installed as a
// configuration table under the given GUID when built.
class FinalEventsTable {
public:
    FinalEventsTable(Machine& machine, const EFI_GUID& guid, UINT64 capacity);
    bool append(const std::vector<uint8_t>& entry);
    EFI_PHYSICAL_ADDRESS address() const { return area_.location(); }
    UINT64 number_of_events() const;
    std::vector<uint8_t> events() const;  // the entries after the 16-byte header

private:
    LogArea area_;
};

}  // namespace simfw

namespace simfw {

// An EFI_TCG2_EVENT or EFI_CC_EVENT as a caller hands it to
// HashLogExtendEvent, read byte by byte (it is packed).
struct EventRecord {
    UINT32 size = 0;
    UINT32 header_size = 0;
    UINT16 header_version = 0;
    UINT32 register_index = 0;  // PCRIndex or MrIndex
    UINT32 event_type = 0;
    std::vector<uint8_t> bytes;       // all size bytes
    std::vector<uint8_t> event_data;  // Event: what follows the header
};

// The record at event, or nothing when its header is malformed (a header
// size other than 14, a version other than 1, or a Size too small to hold
// the header), as HashLogExtendEvent checks before it does anything.
std::optional<EventRecord> read_event_record(const void* event);

// One HashLogExtendEvent call that a model carried out.
struct Measurement {
    UINT64 flags = 0;
    EventRecord record;
    std::vector<uint8_t> hashed;  // the DataToHashLen bytes at DataToHash
};

}  // namespace simfw
