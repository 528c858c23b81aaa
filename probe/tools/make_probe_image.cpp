// Builds the probe kernel's flat image from its linked code part:
//   code (padded with zeros to the code size) + filler + zeros.
// The probe finds the filler and the zero-filled part at the same offsets
// through its linker script, which is built with the same three sizes.
//
//   make_probe_image <code.bin> <code-bytes> <filler-bytes> <zero-bytes> <image-out>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "filler_stream.h"

namespace {

// Base 0 accepts decimal, 0x-prefixed hex and 0-prefixed octal. Empty text, or text with trailing
// characters after the number, is rejected.
bool parse_size(const char* text, uint64_t* value) {
    char* end = nullptr;
    *value = std::strtoull(text, &end, 0);
    return end && *end == '\0' && end != text;
}

// The stream is restarted from FILLER_SEED on every call, so equal sizes always give identical
// filler. Each word is written out least significant byte first, whatever the host's byte order.
void write_filler(std::ofstream& out, uint64_t bytes) {
    FillerStream stream(FILLER_SEED);
    uint64_t words[FILLER_BLOCK_WORDS];
    unsigned char block[FILLER_BLOCK_BYTES];
    while (bytes > 0) {
        stream.next_block(words);
        for (size_t i = 0; i < FILLER_BLOCK_WORDS; i++)
            for (unsigned b = 0; b < 8; b++) block[i * 8 + b] = static_cast<unsigned char>(words[i] >> (b * 8));
        // Only the final block can be partial; it is cut to the bytes still owed.
        const uint64_t n = bytes < FILLER_BLOCK_BYTES ? bytes : FILLER_BLOCK_BYTES;
        out.write(reinterpret_cast<const char*>(block), static_cast<std::streamsize>(n));
        bytes -= n;
    }
}

// A single static 64 KiB block of zeros is written repeatedly, so no buffer is allocated whatever
// the size.
void write_zeros(std::ofstream& out, uint64_t bytes) {
    static const char zeros[65536] = {};
    while (bytes > 0) {
        const uint64_t n = bytes < sizeof zeros ? bytes : sizeof zeros;
        out.write(zeros, static_cast<std::streamsize>(n));
        bytes -= n;
    }
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t code_bytes = 0, filler_bytes = 0, zero_bytes = 0;
    if (argc != 6 || !parse_size(argv[2], &code_bytes) || !parse_size(argv[3], &filler_bytes) ||
        !parse_size(argv[4], &zero_bytes)) {
        std::cerr << "usage: make_probe_image <code.bin> <code-bytes> <filler-bytes> <zero-bytes> <image-out>\n";
        return 2;
    }
    // For example, a code size of 0x30000 is accepted, while 0x28000 is refused, as is a filler of
    // 12 bytes.
    if (code_bytes % 0x10000 != 0 || filler_bytes % 8 != 0) {
        std::cerr << "make_probe_image: the code size must be a multiple of 64 KiB and the filler of 8 bytes\n";
        return 2;
    }

    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that fails to open sets failbit without eofbit, so it is reported here.
    if (!in.eof() && in.fail()) {
        std::cerr << "make_probe_image: cannot read " << argv[1] << "\n";
        return 1;
    }
    // The code must be non-empty and fit its part. For example, a 70000-byte code.bin with a code
    // size of 0x10000 (65536) is refused.
    if (code.empty() || code.size() > code_bytes) {
        std::cerr << "make_probe_image: " << argv[1] << " holds " << code.size() << " bytes; the code part has "
                  << code_bytes << "\n";
        return 1;
    }

    std::ofstream out(argv[5], std::ios::binary | std::ios::trunc);
    out.write(code.data(), static_cast<std::streamsize>(code.size()));
    // Pads the code up to exactly code_bytes. The filler therefore starts at offset code_bytes,
    // and the image totals code_bytes + filler_bytes + zero_bytes.
    write_zeros(out, code_bytes - code.size());
    write_filler(out, filler_bytes);
    write_zeros(out, zero_bytes);
    out.close();
    // close() flushes the output, so a failed write or a failed flush both leave the stream in a
    // failed state and are reported here.
    if (!out) {
        std::cerr << "make_probe_image: cannot write " << argv[5] << "\n";
        return 1;
    }
    return 0;
}
