// Decompression speed of the stub's inflater against plain zlib (its own
// allocator) and against memcpy of the output size, on one kernel-sized member.
#include <benchmark/benchmark.h>
#include <string.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "boot/decomp_arena.h"
#include "boot/gzip_inflate.h"
#include "boot/payload.h"

namespace {

// 48 MiB: compressible code-like runs mixed with random blocks.
std::vector<uint8_t> make_kernel() {
    std::vector<uint8_t> data(48u << 20);
    std::mt19937 rng(1234);
    for (size_t i = 0; i < data.size(); i += 4096) {
        const size_t n = std::min<size_t>(4096, data.size() - i);
        if ((i / 4096) % 4 == 0) {
            for (size_t j = 0; j < n; j++) data[i + j] = static_cast<uint8_t>(rng());
        } else {
            for (size_t j = 0; j < n; j++) data[i + j] = static_cast<uint8_t>((j * 7 + (i >> 12)) % 61);
        }
    }
    return data;
}

std::vector<uint8_t> gzip_member(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(compressBound(data.size()) + 64);
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    const uint8_t header[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 3};
    memcpy(out.data(), header, 10);
    s.next_in = const_cast<Bytef*>(data.data());
    s.avail_in = data.size();
    s.next_out = out.data() + 10;
    s.avail_out = out.size() - 18;
    deflate(&s, Z_FINISH);
    size_t len = 10 + s.total_out;
    deflateEnd(&s);
    const uint32_t crc = crc32(0, data.data(), data.size());
    const uint32_t isize = data.size();
    memcpy(out.data() + len, &crc, 4);
    memcpy(out.data() + len + 4, &isize, 4);
    out.resize(len + 8);
    return out;
}

struct Fixture {
    std::vector<uint8_t> kernel = make_kernel();
    std::vector<uint8_t> member = gzip_member(kernel);
    std::vector<uint8_t> output = std::vector<uint8_t>(kernel.size());
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_stub_inflate(benchmark::State& state) {
    Fixture& f = fixture();
    payload_start = f.member.data();
    payload_end = f.member.data() + f.member.size();
    decomp_arena_start = reinterpret_cast<uint64_t>(decomp_arena);
    decomp_arena_end = decomp_arena_start + DECOMP_ARENA_SIZE;
    for (auto _ : state) {
        if (gzip_member_inflate(f.member.size(), f.output.data(), f.output.size()) != 0) state.SkipWithError("failed");
        benchmark::DoNotOptimize(f.output.data());
    }
    state.SetBytesProcessed(state.iterations() * f.kernel.size());
}

void BM_zlib_inflate(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        z_stream s{};
        inflateInit2(&s, -MAX_WBITS);
        s.next_in = f.member.data() + 10;
        s.avail_in = f.member.size() - 10;
        s.next_out = f.output.data();
        s.avail_out = f.output.size();
        if (inflate(&s, Z_NO_FLUSH) != Z_STREAM_END) state.SkipWithError("failed");
        inflateEnd(&s);
        benchmark::DoNotOptimize(f.output.data());
    }
    state.SetBytesProcessed(state.iterations() * f.kernel.size());
}

void BM_memcpy_output(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        memcpy(f.output.data(), f.kernel.data(), f.kernel.size());
        benchmark::DoNotOptimize(f.output.data());
    }
    state.SetBytesProcessed(state.iterations() * f.kernel.size());
}

}  // namespace

BENCHMARK(BM_stub_inflate)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_zlib_inflate)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_memcpy_output)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_MAIN();
