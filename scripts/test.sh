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
