// Linked into every target: a complaint of the simulated firmware is a crash
// for libFuzzer, so that it keeps the input.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::abort_on_firmware_complaints();
    return 0;
}
