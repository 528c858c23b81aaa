// What the stub reads of its own image: the payload's link-time bounds and
// the length of the kernel image's executable part.
#pragma once

#include <stdint.h>

#if HALVO_HOST_BUILD
// Host tests point these at a payload of their own.
extern const uint8_t* payload_start;
extern const uint8_t* payload_end;
extern uint32_t image_code_bytes;
#else
extern "C" const uint8_t payload_start[];
extern "C" const uint8_t payload_end[];
extern "C" const uint32_t image_code_bytes;
#endif

// The gzip trailer's ISIZE: the last four bytes of the payload, little-endian
// and in general unaligned.
inline uint32_t payload_uncompressed_size() {
    // Computed from the start so the compiler sees a pointer into the payload.
    const uint8_t* p = payload_start + (payload_end - payload_start) - 4;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
