// CRC-32 as zlib computes it (reflected polynomial 0xEDB88320, initial and
// final value all ones), so a test can compare with zlib.crc32 of a file.
#pragma once

#include <stddef.h>
#include <stdint.h>

uint32_t crc32_of(const void* data, uint64_t length);
