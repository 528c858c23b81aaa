/*
 * Computes zlib's CRC-32 of a buffer, using the processor's CRC32 instructions when
 * ID_AA64ISAR0_EL1 shows them and a table built bit by bit otherwise. Both paths take and return
 * the running value without the final inversion, which crc32_of applies once.
 */
#include "crc32.h"

namespace {

// Whether the processor has the CRC32 instructions (ID_AA64ISAR0_EL1.CRC32),
// which take eight bytes a step: tens of MiB then take well under a second
// even under emulation.
bool has_crc_instructions() {
    uint64_t isar0;
    asm volatile("mrs %0, id_aa64isar0_el1" : "=r"(isar0));
    // Bits 19:16 hold the CRC32 field, and any nonzero value means the instructions exist.
    return ((isar0 >> 16) & 0xF) != 0;
}

uint32_t crc32_instructions(uint32_t crc, const uint8_t* p, uint64_t length) {
    // Bytes go in one at a time until p is 8-byte aligned, so the 64-bit loads below are aligned;
    // a p ending in 0x5 takes three single bytes first.
    while (length && (reinterpret_cast<uint64_t>(p) & 7)) {
        asm(".arch_extension crc\n\tcrc32b %w0, %w0, %w1" : "+r"(crc) : "r"(static_cast<uint32_t>(*p)));
        p++;
        length--;
    }
    for (; length >= 8; p += 8, length -= 8) {
        const uint64_t word = *reinterpret_cast<const uint64_t*>(p);
        asm(".arch_extension crc\n\tcrc32x %w0, %w0, %x1" : "+r"(crc) : "r"(word));
    }
    // This handles the remaining 0 to 7 bytes.
    for (; length; p++, length--)
        asm(".arch_extension crc\n\tcrc32b %w0, %w0, %w1" : "+r"(crc) : "r"(static_cast<uint32_t>(*p)));
    return crc;
}

uint32_t crc32_table(uint32_t crc, const uint8_t* p, uint64_t length) {
    uint32_t table[256];
    // The table is rebuilt on every call: 256 entries of eight shifts each.
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    for (; length; p++, length--) crc = table[(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return crc;
}

}  // namespace

uint32_t crc32_of(const void* data, uint64_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    // Starting from ~0u and inverting the result follows zlib's convention, so a zero length gives
    // 0.
    const uint32_t crc = has_crc_instructions() ? crc32_instructions(~0u, p, length) : crc32_table(~0u, p, length);
    return ~crc;
}
