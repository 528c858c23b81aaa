#!/usr/bin/env bash
# Installs everything the builds and tests need on a fresh Debian 12 machine.
# Safe to run again: it only installs what is missing.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake make ninja-build pkg-config python3
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  zlib1g-dev libfdt-dev
  gcc-aarch64-linux-gnu g++-aarch64-linux-gnu binutils-aarch64-linux-gnu
  qemu-system-arm qemu-efi-aarch64
  sbsigntool openssl
  swtpm swtpm-tools mtools dosfstools device-tree-compiler
  dpkg-dev ca-certificates xz-utils bzip2
  debian-archive-keyring
  clang libclang-rt-14-dev llvm
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi
