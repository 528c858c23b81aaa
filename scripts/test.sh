#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the host and AArch64
# builds, and runs the whole suite (unit, image and end-to-end tests).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/host -j "$jobs"
ctest --test-dir build/host -j "$jobs" --output-on-failure

# Every host test program again, under AddressSanitizer and UBSan.
cmake -S . -B build/host-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVO_SANITIZE=ON
cmake --build build/host-asan -j "$jobs"
ctest --test-dir build/host-asan -j "$jobs" --output-on-failure

# The fuzz targets (clang, libFuzzer with ASan and UBSan): each replays its
# committed corpus, then fuzzes; about a minute for all together.
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVO_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DHALVO_DEPS_CACHE="$PWD/build/host/deps"
cmake --build build/fuzz -j "$jobs"
bash fuzz/run_fuzz.sh build/fuzz
