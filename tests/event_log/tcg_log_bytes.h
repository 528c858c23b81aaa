// TCG log entries built byte by byte, well-formed or broken on purpose, and
// heap buffers that end exactly where the bytes end, so that a read past
// them is caught by AddressSanitizer.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace tcg_bytes {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kSha1 = 0x0004;
constexpr uint16_t kSha256 = 0x000b;
constexpr uint16_t kSha384 = 0x000c;
constexpr uint16_t kSha512 = 0x000d;

inline void put16(Bytes& out, uint16_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }
inline void put32(Bytes& out, uint32_t v) {
    out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}
inline void set32(Bytes& bytes, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; i++) bytes[offset + i] = uint8_t(v >> (8 * i));
}
inline void set16(Bytes& bytes, size_t offset, uint16_t v) {
    bytes[offset] = uint8_t(v);
    bytes[offset + 1] = uint8_t(v >> 8);
}
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A TCG_PCR_EVENT: PCRIndex, EventType, a SHA-1 digest, EventSize, data.
inline Bytes pcr_event(uint32_t pcr, uint32_t type, const Bytes& data, uint8_t digest_fill = 0x5a) {
    Bytes out;
    put32(out, pcr);
    put32(out, type);
    out.insert(out.end(), 20, digest_fill);
    put32(out, static_cast<uint32_t>(data.size()));
    return out + data;
}

struct AlgorithmSize {
    uint16_t id;
    uint16_t digest_size;
};

// Offsets of the spec-ID event's fields, within the whole event.
constexpr size_t kSpecIdEventSize = 28;
constexpr size_t kSpecIdSignature = 32;
constexpr size_t kSpecIdAlgorithmCount = 32 + 24;
constexpr size_t kSpecIdDigestSizes = 32 + 28;

// The first event of a crypto-agile log: EV_NO_ACTION on PCR 0, a zero
// digest, and TCG_EfiSpecIDEventStruct listing the algorithms.
inline Bytes spec_id_header(const std::vector<AlgorithmSize>& algorithms) {
    Bytes data;
    const char signature[16] = "Spec ID Event03";
    data.insert(data.end(), signature, signature + 16);
    put32(data, 0);                                   // platformClass
    data.insert(data.end(), {0, 2, 2, 2});            // versions, errata, uintnSize
    put32(data, static_cast<uint32_t>(algorithms.size()));
    for (const AlgorithmSize& a : algorithms) {
        put16(data, a.id);
        put16(data, a.digest_size);
    }
    data.push_back(0);  // vendorInfoSize
    return pcr_event(0, 3, data, 0);
}

inline Bytes sha1_sha256_header() { return spec_id_header({{kSha1, 20}, {kSha256, 32}}); }

// A TCG_PCR_EVENT2 with digests of the given algorithms and lengths; the
// data is data_size bytes, or only the EventSize field when claimed_only.
inline Bytes agile_event(uint32_t pcr, uint32_t type, const std::vector<std::pair<uint16_t, size_t>>& digests,
                         uint32_t data_size, bool claimed_only = false) {
    Bytes out;
    put32(out, pcr);
    put32(out, type);
    put32(out, static_cast<uint32_t>(digests.size()));
    uint8_t fill = 0x11;
    for (const auto& [id, length] : digests) {
        put16(out, id);
        out.insert(out.end(), length, fill++);
    }
    put32(out, data_size);
    if (!claimed_only)
        for (uint32_t i = 0; i < data_size; i++) out.push_back(static_cast<uint8_t>('a' + i % 26));
    return out;
}

// SHA-256 then SHA-1 digests (the other order than the header's) and 10
// bytes of data: 12 + (2 + 32) + (2 + 20) + 4 + 10 = 82 bytes.
inline Bytes event_82(uint32_t pcr = 9) { return agile_event(pcr, 6, {{kSha256, 32}, {kSha1, 20}}, 10); }
// An event of exactly size bytes (72 or more) under a SHA-1 + SHA-256
// header: 12 + (2 + 20) + (2 + 32) + 4 bytes, then the data.
inline Bytes agile_event_of_size(uint32_t size) { return agile_event(7, 1, {{kSha1, 20}, {kSha256, 32}}, size - 72); }

// Bytes copied to the end of a heap block of exactly their size.
class ExactBuffer {
public:
    explicit ExactBuffer(const Bytes& bytes) : size_(bytes.size()), data_(new uint8_t[bytes.size() ? bytes.size() : 1]) {
        if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
    }
    uint8_t* data() const { return data_.get(); }
    uint8_t* at(size_t offset) const { return data_.get() + offset; }
    size_t size() const { return size_; }

private:
    size_t size_;
    std::unique_ptr<uint8_t[]> data_;
};

}  // namespace tcg_bytes
