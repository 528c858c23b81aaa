// A kernel-like image made fast: 64 KiB stretches of instruction-like words,
// text, zeros and random bytes in a reproducible mix, so that decompression
// meets long matches, literals and stored-like data alike.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "boot/gzip_member.h"

namespace boot_test {

// The uncompressed size of the kernel that the boot image carries.
constexpr uint32_t kKernelImageBytes = 0x033C0000;
// Its executable part, from its first byte.
constexpr uint32_t kKernelCodeBytes = 0x01CB0000;

class XorShift {
public:
    explicit XorShift(uint64_t seed) : state_(seed ? seed : 1) {}
    uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }

private:
    uint64_t state_;
};

inline std::vector<uint8_t> make_kernel_image(size_t size, uint64_t seed = 0x4b45524e454c) {
    std::vector<uint8_t> image(size);
    XorShift rng(seed);
    constexpr size_t kStretch = 64 * 1024;
    static const char kText[] = "halvo: probing device %s at %p (irq %d)\n";
    for (size_t at = 0; at < size; at += kStretch) {
        const size_t n = size - at < kStretch ? size - at : kStretch;
        uint8_t* p = image.data() + at;
        switch (rng.next() % 5) {
            case 0:
            case 1: {  // instruction-like: few opcodes, varying register fields
                static const uint32_t kOpcodes[] = {0xd503201f, 0x91000000, 0xf9400000, 0xaa0003e0, 0x94000000,
                                                    0xb4000000, 0xd65f03c0, 0x52800000};
                for (size_t i = 0; i + 4 <= n; i += 4) {
                    const uint64_t r = rng.next();
                    const uint32_t word = kOpcodes[r % 8] | static_cast<uint32_t>((r >> 8) & 0x3ff);
                    std::memcpy(p + i, &word, 4);
                }
                break;
            }
            case 2:  // random
                for (size_t i = 0; i < n; i += 8) {
                    const uint64_t r = rng.next();
                    std::memcpy(p + i, &r, n - i < 8 ? n - i : 8);
                }
                break;
            case 3:  // zero-filled data
                break;
            default:  // text
                for (size_t i = 0; i < n; i++) p[i] = static_cast<uint8_t>(kText[i % (sizeof kText - 1)]);
                break;
        }
    }
    return image;
}

// The kernel-sized image and its member, made once per test program.
struct KernelPayload {
    std::vector<uint8_t> image;
    std::vector<uint8_t> member;
};

inline const KernelPayload& kernel_payload() {
    static const KernelPayload payload = [] {
        KernelPayload p;
        p.image = make_kernel_image(kKernelImageBytes);
        p.member = gzip_member(p.image);
        return p;
    }();
    return payload;
}

}  // namespace boot_test
