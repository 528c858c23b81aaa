// Decompression speed of the stub's inflater (through the decompression
// arena, as the entry runs it) against plain zlib (its own allocator) and
// against memcpy of the output, on the same gzip member, for two kernels:
//   kernel_like: real AArch64 machine code and read-only data from the cross
//                toolchain's libraries with a zero-filled tail (make_kernel_like.py);
//   synthetic:   48 MiB of generated code-like runs mixed with random blocks.
// Each benchmark reports MB_per_s (10^6 bytes of kernel per second) and the
// member's compression ratio. --smoke runs every benchmark once, which the
// test suite uses to check that all three produce the kernel.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "boot/decomp_arena.h"
#include "boot/gzip_inflate.h"
#include "boot/payload.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes make_synthetic_kernel() {
    Bytes data(48u << 20);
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

Bytes read_kernel_like() {
    const char* path = getenv("HALVO_BENCH_KERNEL_LIKE");
    if (!path) path = HALVO_BENCH_KERNEL_LIKE;
    std::ifstream in(path, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.empty()) {
        fprintf(stderr, "inflate_bench: cannot read %s\n", path);
        exit(2);
    }
    return data;
}

// The member as the packer writes it: gzip header without optional fields,
// raw DEFLATE at level 9, CRC-32 and ISIZE.
Bytes gzip_member(const Bytes& data) {
    Bytes out(compressBound(data.size()) + 64);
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

struct Kernel {
    Bytes kernel;
    Bytes member;
    Bytes output;  // the kernel's allocation: its size rounded up to 64 KiB

    explicit Kernel(Bytes k)
        : kernel(std::move(k)), member(gzip_member(kernel)), output(((kernel.size() - 1) | 0xFFFF) + 1) {}
};

Kernel& kernel_like() {
    static Kernel k(read_kernel_like());
    return k;
}

Kernel& synthetic() {
    static Kernel k(make_synthetic_kernel());
    return k;
}

bool all_outputs_matched = true;

void finish(benchmark::State& state, const Kernel& k) {
    if (memcmp(k.output.data(), k.kernel.data(), k.kernel.size()) != 0) {
        all_outputs_matched = false;
        state.SkipWithError("the output differs from the kernel");
    }
    const double bytes = static_cast<double>(state.iterations()) * k.kernel.size();
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["MB_per_s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    state.counters["ratio"] = static_cast<double>(k.kernel.size()) / k.member.size();
}

void stub_inflate(benchmark::State& state, Kernel& (*get)()) {
    Kernel& k = get();
    payload_start = k.member.data();
    payload_end = k.member.data() + k.member.size();
    decomp_arena_start = reinterpret_cast<uint64_t>(decomp_arena);
    decomp_arena_end = decomp_arena_start + DECOMP_ARENA_SIZE;
    memset(k.output.data(), 0, k.output.size());
    for (auto _ : state) {
        if (gzip_member_inflate(payload_end - payload_start, k.output.data(), k.output.size()) != 0) {
            state.SkipWithError("the stub's inflater failed");
            all_outputs_matched = false;
            return;
        }
        benchmark::DoNotOptimize(k.output.data());
    }
    finish(state, k);
}

void zlib_inflate(benchmark::State& state, Kernel& (*get)()) {
    Kernel& k = get();
    memset(k.output.data(), 0, k.output.size());
    for (auto _ : state) {
        z_stream s{};
        inflateInit2(&s, -MAX_WBITS);
        s.next_in = k.member.data() + 10;
        s.avail_in = k.member.size() - 10;
        s.next_out = k.output.data();
        s.avail_out = k.output.size();
        const int r = inflate(&s, Z_NO_FLUSH);
        inflateEnd(&s);
        if (r != Z_STREAM_END) {
            state.SkipWithError("zlib's inflate failed");
            all_outputs_matched = false;
            return;
        }
        benchmark::DoNotOptimize(k.output.data());
    }
    finish(state, k);
}

void memcpy_output(benchmark::State& state, Kernel& (*get)()) {
    Kernel& k = get();
    memset(k.output.data(), 0, k.output.size());
    for (auto _ : state) {
        memcpy(k.output.data(), k.kernel.data(), k.kernel.size());
        benchmark::DoNotOptimize(k.output.data());
    }
    finish(state, k);
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--smoke") == 0)
            smoke = true;
        else
            args.push_back(argv[i]);
    }
    const struct {
        const char* name;
        Kernel& (*get)();
    } kernels[] = {{"kernel_like", kernel_like}, {"synthetic", synthetic}};
    for (const auto& k : kernels) {
        const struct {
            const char* name;
            void (*run)(benchmark::State&, Kernel& (*)());
            double min_time;
        } runs[] = {{"stub_inflate", stub_inflate, 2.0}, {"zlib_inflate", zlib_inflate, 2.0},
                    {"memcpy", memcpy_output, 1.0}};
        for (const auto& r : runs) {
            auto* b = benchmark::RegisterBenchmark((std::string(r.name) + "/" + k.name).c_str(), r.run, k.get);
            b->Unit(benchmark::kMillisecond);
            if (smoke)
                b->Iterations(1);
            else
                b->MinTime(r.min_time);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return all_outputs_matched ? 0 : 1;
}
