// Straightforward FIPS 180-4 implementations; speed does not matter here.
#include "simfw/tcg_digest.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace simfw {

namespace {

// n must lie strictly between 0 and the word width, because a shift by the full width is
// undefined. Every call here passes a constant in that range.
uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Message padding: 0x80, zeros, then the bit length big-endian in the last
// length_bytes bytes of a block of block_bytes.
std::vector<uint8_t> pad(const void* data, size_t size, size_t block_bytes, size_t length_bytes) {
    // Example with 64-byte blocks and 8 length bytes: 3 input bytes plus 0x80 make 4, zeros fill
    // up to 56, and the length adds 8 more for 64 in all, ending in 0x18 for 24 bits. A 56-byte
    // input is already at 57 after 0x80, so the zeros run to 120 and the result is two blocks.
    std::vector<uint8_t> m(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    m.push_back(0x80);
    while (m.size() % block_bytes != block_bytes - length_bytes) m.push_back(0);
    const uint64_t bits = static_cast<uint64_t>(size) * 8;
    for (size_t i = 0; i < length_bytes; i++) {
        const size_t shift = 8 * (length_bytes - 1 - i);
        // SHA-384 uses 16 length bytes. The bit count fits in 64 bits, and shifting by 64 or more
        // would be undefined, so the top 8 bytes are written as zero instead.
        m.push_back(shift < 64 ? static_cast<uint8_t>(bits >> shift) : 0);
    }
    return m;
}

// The bytes are read most significant first, whatever the host byte order.
uint32_t load_be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t load_be64(const uint8_t* p) { return (uint64_t(load_be32(p)) << 32) | load_be32(p + 4); }

template <typename Word>
Digest store_be(const Word* words, size_t count, size_t bytes) {
    Digest out;
    for (size_t i = 0; i < count; i++)
        for (int b = sizeof(Word) - 1; b >= 0; b--) out.push_back(static_cast<uint8_t>(words[i] >> (8 * b)));
    out.resize(bytes);
    return out;
}

// One constant per round, indexed by t in the SHA-256 compression loop; the values are those of
// FIPS 180-4.
constexpr std::array<uint32_t, 64> kSha256Round = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// sha384 uses these 80 constants for its 64-bit rounds. It differs from SHA-512 only in its
// initial values and its shorter output.
constexpr std::array<uint64_t, 80> kSha512Round = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

}  // namespace

Digest sha1(const void* data, size_t size) {
    // These are the initial chaining values. Each 64-byte block updates h, and h after the last
    // block is the digest.
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const std::vector<uint8_t> m = pad(data, size, 64, 8);
    for (size_t block = 0; block < m.size(); block += 64) {
        uint32_t w[80];
        for (int t = 0; t < 16; t++) w[t] = load_be32(&m[block + 4 * t]);
        // The block's 16 words are expanded to 80, each new word being the XOR of four earlier
        // words rotated left by one.
        for (int t = 16; t < 80; t++) w[t] = rotl32(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 80; t++) {
            uint32_t f, k;
            // The 80 rounds fall into four groups of 20, each with its own f and k. Rounds 20 to
            // 39 and 60 to 79 share the same XOR function.
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            // The five working words move down by one place each round: b is rotated into c, a
            // moves to b, and temp becomes the new a.
            const uint32_t temp = rotl32(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = rotl32(b, 30);
            b = a;
            a = temp;
        }
        // The block's result is added into the chaining value modulo 2^32, so each block's output
        // depends on every block before it.
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
    }
    // Five words of four bytes give the 20-byte digest.
    return store_be(h, 5, 20);
}

Digest sha256(const void* data, size_t size) {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const std::vector<uint8_t> m = pad(data, size, 64, 8);
    for (size_t block = 0; block < m.size(); block += 64) {
        uint32_t w[64];
        for (int t = 0; t < 16; t++) w[t] = load_be32(&m[block + 4 * t]);
        for (int t = 16; t < 64; t++) {
            // s0 and s1 mix rotated and shifted copies of earlier words. The unsigned additions
            // wrap at 2^32.
            const uint32_t s0 = rotr32(w[t - 15], 7) ^ rotr32(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const uint32_t s1 = rotr32(w[t - 2], 17) ^ rotr32(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        // v holds the working variables a to h as v[0] to v[7]. They are copied from h so the
        // block's result can be added back afterwards.
        uint32_t v[8];
        std::memcpy(v, h, sizeof v);
        for (int t = 0; t < 64; t++) {
            const uint32_t S1 = rotr32(v[4], 6) ^ rotr32(v[4], 11) ^ rotr32(v[4], 25);
            const uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const uint32_t t1 = v[7] + S1 + ch + kSha256Round[t] + w[t];
            const uint32_t S0 = rotr32(v[0], 2) ^ rotr32(v[0], 13) ^ rotr32(v[0], 22);
            const uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            const uint32_t t2 = S0 + maj;
            // The eight words move down by one place; d + t1 becomes the new e, and t1 + t2
            // becomes the new a.
            v[7] = v[6], v[6] = v[5], v[5] = v[4], v[4] = v[3] + t1;
            v[3] = v[2], v[2] = v[1], v[1] = v[0], v[0] = t1 + t2;
        }
        for (int i = 0; i < 8; i++) h[i] += v[i];
    }
    // Eight words give the 32-byte digest.
    return store_be(h, 8, 32);
}

Digest sha384(const void* data, size_t size) {
    // These are SHA-384's own initial values; with SHA-512's values, the same loop would produce a
    // different hash.
    uint64_t h[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
                     0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
    // 128-byte blocks with a 16-byte length field, matching the 64-bit word size.
    const std::vector<uint8_t> m = pad(data, size, 128, 16);
    for (size_t block = 0; block < m.size(); block += 128) {
        uint64_t w[80];
        for (int t = 0; t < 16; t++) w[t] = load_be64(&m[block + 8 * t]);
        // The structure is the same as SHA-256, but on 64-bit words, with an 80-entry schedule and
        // different rotation counts.
        for (int t = 16; t < 80; t++) {
            const uint64_t s0 = rotr64(w[t - 15], 1) ^ rotr64(w[t - 15], 8) ^ (w[t - 15] >> 7);
            const uint64_t s1 = rotr64(w[t - 2], 19) ^ rotr64(w[t - 2], 61) ^ (w[t - 2] >> 6);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint64_t v[8];
        std::memcpy(v, h, sizeof v);
        for (int t = 0; t < 80; t++) {
            const uint64_t S1 = rotr64(v[4], 14) ^ rotr64(v[4], 18) ^ rotr64(v[4], 41);
            const uint64_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const uint64_t t1 = v[7] + S1 + ch + kSha512Round[t] + w[t];
            const uint64_t S0 = rotr64(v[0], 28) ^ rotr64(v[0], 34) ^ rotr64(v[0], 39);
            const uint64_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            const uint64_t t2 = S0 + maj;
            v[7] = v[6], v[6] = v[5], v[5] = v[4], v[4] = v[3] + t1;
            v[3] = v[2], v[2] = v[1], v[1] = v[0], v[0] = t1 + t2;
        }
        for (int i = 0; i < 8; i++) h[i] += v[i];
    }
    // Only the first 6 of the 8 chaining words form the output, giving 48 bytes.
    return store_be(h, 6, 48);
}

// These are the byte sizes of the three modelled banks. pcr() uses them for the zero value of a
// PCR that has not been extended.
size_t tpm_digest_size(UINT16 algorithm) {
    switch (algorithm) {
        case TPM_ALG_SHA1: return 20;
        case TPM_ALG_SHA256: return 32;
        case TPM_ALG_SHA384: return 48;
    }
    // ADD_FAILURE fails the test but lets it go on, so the caller gets 0 and ends up with an empty
    // zero digest.
    ADD_FAILURE() << "simfw: hash algorithm 0x" << std::hex << algorithm << " is not modelled";
    return 0;
}

Digest tpm_hash(UINT16 algorithm, const void* data, size_t size) {
    switch (algorithm) {
        case TPM_ALG_SHA1: return sha1(data, size);
        case TPM_ALG_SHA256: return sha256(data, size);
        case TPM_ALG_SHA384: return sha384(data, size);
    }
    // As in tpm_digest_size, the test is failed without stopping it, and an empty digest comes
    // back.
    ADD_FAILURE() << "simfw: hash algorithm 0x" << std::hex << algorithm << " is not modelled";
    return {};
}

Digest tpm_extend(UINT16 algorithm, const Digest& old_value, const Digest& digest) {
    // This hashes the old value followed by the new digest; for SHA-256 that is 32 + 32 = 64
    // bytes. On a PCR's first extend, the old value is all zeros.
    std::vector<uint8_t> joined = old_value;
    joined.insert(joined.end(), digest.begin(), digest.end());
    return tpm_hash(algorithm, joined.data(), joined.size());
}

}  // namespace simfw
