// Shared by the fuzz targets: a complaint of the simulated firmware (a
// service misused, memory freed twice...) ends the run as a crash, and the
// stub's globals start every input as the loader leaves them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "boot/boot_test_state.h"
#include "simfw/machine.h"

namespace fuzz {

class AbortOnFailure : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed()) return;
        std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?", result.line_number(),
                     result.message());
        std::abort();
    }
};

// Called once, from LLVMFuzzerInitialize (support/fuzz_initialize.cpp).
inline void abort_on_firmware_complaints() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new AbortOnFailure);
}

// What the current input has produced so far (the console, say), printed
// with a failure.
inline std::string& context() {
    static std::string text;
    return text;
}

// A broken invariant of the code under test: print it and crash, so that
// libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    if (!context().empty()) std::fprintf(stderr, "fuzz: context:\n%s\n", context().c_str());
    std::abort();
}

inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

// The stub's globals as at image load (options, threshold, display request,
// Secure Boot cache, decompression arena, payload bounds).
inline void reset_stub_globals() {
    reset_boot_state();
    context().clear();
}

// The default machine with less RAM: a machine is built and torn down for
// every input, and unmapping a large range costs more than the input's run.
inline simfw::MachineSpec small_machine() { return simfw::MachineSpec::qemu_virt(128 * simfw::MiB); }

}  // namespace fuzz
