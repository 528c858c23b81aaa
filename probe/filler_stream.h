// The probe kernel's filler: a deterministic stream that makes the kernel
// image kernel-sized and lets the probe prove that every byte of it arrived.
// The image tool writes the stream into the image; the probe generates it
// again and compares. Blocks mix random data with runs, repeated patterns and
// low-entropy data, so the image compresses roughly like real kernel code
// (about a third of its size) instead of to almost nothing.
//
// Shared by the host tool and the freestanding probe: plain integer code only.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t FILLER_BLOCK_WORDS = 512;  // 4 KiB of little-endian 64-bit words
constexpr size_t FILLER_BLOCK_BYTES = FILLER_BLOCK_WORDS * 8;
constexpr uint64_t FILLER_SEED = 0x48616c766f50726fULL;

class FillerStream {
public:
    constexpr explicit FillerStream(uint64_t seed) : state_(seed ? seed : 1) {}

    void next_block(uint64_t* words) {
        const uint64_t choice = next();
        switch (choice & 3) {
        case 0:  // incompressible
            for (size_t i = 0; i < FILLER_BLOCK_WORDS; i++) words[i] = next();
            break;
        case 1: {  // a run of one byte value
            const uint64_t word = ((choice >> 8) & 0xff) * 0x0101010101010101ULL;
            for (size_t i = 0; i < FILLER_BLOCK_WORDS; i++) words[i] = word;
            break;
        }
        case 2: {  // a 16-byte pattern over and over
            const uint64_t a = next(), b = next();
            for (size_t i = 0; i < FILLER_BLOCK_WORDS; i += 2) {
                words[i] = a;
                words[i + 1] = b;
            }
            break;
        }
        default: {  // bytes from a four-letter alphabet: two bits of entropy each
            const uint64_t alphabet = choice >> 32;
            for (size_t i = 0; i < FILLER_BLOCK_WORDS; i += 4) {
                uint64_t bits = next();
                for (size_t w = 0; w < 4; w++) {
                    uint64_t word = 0;
                    for (unsigned byte = 0; byte < 8; byte++, bits >>= 2)
                        word |= ((alphabet >> ((bits & 3) * 8)) & 0xff) << (byte * 8);
                    words[i + w] = word;
                }
            }
            break;
        }
        }
    }

private:
    // xorshift64*: fast, and plenty for a filler.
    uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }

    uint64_t state_;
};
