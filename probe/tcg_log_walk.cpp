/*
 * Parses a crypto-agile TCG event log in little-endian byte order, checking every read against a
 * byte count that the caller supplies. read_agile_header validates the leading spec-ID event and
 * records where its digest-size table is and how big the event is. read_agile_event uses that
 * table to step over each digest of one TCG_PCR_EVENT2 and locate its event data. The size it
 * returns is how far the event extends, so the next event starts that many bytes further on.
 */
#include "tcg_log_walk.h"

namespace {

uint16_t read_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool same_bytes(const uint8_t* a, const char* b, uint32_t length) {
    for (uint32_t i = 0; i < length; i++)
        if (a[i] != static_cast<uint8_t>(b[i])) return false;
    return true;
}

}  // namespace

uint32_t read_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool read_agile_header(const uint8_t* log, uint64_t room, AgileLogHeader* header) {
    // 60 bytes cover every fixed read below: 32 bytes of the legacy event header, plus the spec-ID
    // fields up to and including the 4-byte algorithm count at offset 56.
    if (room < 32 + 28) return false;
    const uint32_t data_size = read_le32(log + 28);
    // The spec-ID event must carry PCR index 0 and event type 3. Its data must hold at least the
    // 28 fixed bytes and lie wholly inside room.
    if (read_le32(log) != 0 || read_le32(log + 4) != 3 || data_size < 28 || 32 + uint64_t{data_size} > room)
        return false;
    if (!same_bytes(log + 32, "Spec ID Event03", 16)) return false;
    const uint32_t algorithms = read_le32(log + 32 + 24);
    // Each table entry takes 4 bytes, and the 64-bit product keeps a huge count from wrapping. For
    // example, 2 algorithms need 28 + 8 = 36 bytes of event data.
    if (28 + uint64_t{algorithms} * 4 > data_size) return false;
    *header = AgileLogHeader{log + 32 + 28, algorithms, 32 + data_size};
    return true;
}

bool read_agile_event(const AgileLogHeader& header, const uint8_t* event, uint64_t room, AgileEvent* out) {
    if (room < 12) return false;
    const uint32_t count = read_le32(event + 8);
    uint64_t offset = 12;
    for (uint32_t i = 0; i < count; i++) {
        if (offset + 2 > room) return false;
        const uint16_t algorithm = read_le16(event + offset);
        // 0xffffffff stands for "not found", since a real size read from the table never exceeds
        // 0xffff.
        uint32_t digest = 0xffffffff;
        for (uint32_t a = 0; a < header.algorithms && digest == 0xffffffff; a++)
            if (read_le16(header.digest_sizes + 4 * a) == algorithm) digest = read_le16(header.digest_sizes + 4 * a + 2);
        if (digest == 0xffffffff) return false;
        // offset is 64-bit and grows by at most 0x10001 per digest, so it cannot wrap before the
        // bounds check on the next pass.
        offset += 2 + digest;
    }
    if (offset + 4 > room) return false;
    const uint32_t data_size = read_le32(event + offset);
    // offset is 64-bit, so even a data_size of 0xffffffff cannot wrap this sum past the check.
    if (offset + 4 + data_size > room) return false;
    *out = AgileEvent{read_le32(event), read_le32(event + 4), static_cast<uint32_t>(offset + 4 + data_size),
                      event + offset + 4, data_size};
    return true;
}
