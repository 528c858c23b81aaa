// The parts of the probe's own image, as the linker script lays them out.
// Only their addresses are taken, always relative to the program counter.
#pragma once

#include <stdint.h>

extern "C" {
extern const uint8_t probe_image_start[];  // the entry: the image's first byte
extern const uint8_t probe_code_end[];     // end of the code part
extern const uint8_t probe_filler_start[];
extern const uint8_t probe_filler_end[];
extern const uint8_t probe_zero_start[];  // the zero-filled part, ends the image
extern const uint8_t probe_zero_end[];
}

inline uint64_t probe_address(const void* p) { return reinterpret_cast<uint64_t>(p); }
