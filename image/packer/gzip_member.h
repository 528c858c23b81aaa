// The payload: the kernel image as one gzip member (RFC 1952) with a fixed
// header (no optional fields, MTIME 0, XFL 2, OS 3) and raw DEFLATE data at
// the maximum compression level.
#pragma once

#include <cstdint>
#include <filesystem>

struct GzipMemberInfo {
    uint64_t member_size;  // header, DEFLATE data and trailer
    uint32_t crc32;
    uint32_t isize;        // the kernel's length
};

// Compresses the kernel into a new file; the kernel must be expected_size
// bytes long. Throws PackError.
GzipMemberInfo write_gzip_member(const std::filesystem::path& kernel, uint64_t expected_size,
                                 const std::filesystem::path& member);
