// Gzip members (RFC 1952) made for the tests with zlib's raw deflate, so the
// header, its FNAME field and the trailer are under the test's control.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace boot_test {

constexpr size_t kGzipHeaderBytes = 10;
constexpr uint8_t kGzipFname = 0x08;

struct GzipOptions {
    std::optional<std::string> name;  // FNAME, written with its NUL
    int level = 1;                    // fast: the tests make tens of MiB
};

inline void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The raw DEFLATE stream of the data.
inline std::vector<uint8_t> deflate_raw(const uint8_t* data, size_t size, int level) {
    z_stream s{};
    if (deflateInit2(&s, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::vector<uint8_t> out(deflateBound(&s, size));
    s.next_in = const_cast<Bytef*>(data);
    s.avail_in = static_cast<uInt>(size);
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

inline std::vector<uint8_t> gzip_member(const std::vector<uint8_t>& data, const GzipOptions& options = {}) {
    std::vector<uint8_t> out = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 3};
    if (options.name) {
        out[3] = kGzipFname;
        out.insert(out.end(), options.name->begin(), options.name->end());
        out.push_back(0);
    }
    const std::vector<uint8_t> body = deflate_raw(data.data(), data.size(), options.level);
    out.insert(out.end(), body.begin(), body.end());
    put_u32(out, static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))));
    put_u32(out, static_cast<uint32_t>(data.size()));
    return out;
}

// Rewrites the trailer's ISIZE, which the stub sizes the kernel by.
inline void set_isize(std::vector<uint8_t>& member, uint32_t isize) {
    for (int i = 0; i < 4; i++) member[member.size() - 4 + i] = static_cast<uint8_t>(isize >> (8 * i));
}

}  // namespace boot_test
