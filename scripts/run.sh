#!/usr/bin/env bash
# The main job: builds the stub for AArch64 and the packer, packs the sample
# kernel into a boot image (out/halvo-sample.efi), shows the image's layout,
# and boots it in QEMU under Debian's AAVMF firmware. The sample kernel's
# entry switches the machine off, so a boot that reaches it ends QEMU with
# status 0.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/host -j "$(nproc)" --target pack_boot_image halvo_sample_image

mkdir -p out
build/host/image/pack_boot_image --kit build/host/aarch64/kit --code-size 0x100000 \
  build/host/image/sample_kernel.bin out/halvo-sample.efi
echo
python3 image/boot_image_reader.py out/halvo-sample.efi
echo

echo "Booting out/halvo-sample.efi in QEMU (AAVMF)..."
vars=$(mktemp)
trap 'rm -f "$vars"' EXIT
cp /usr/share/AAVMF/AAVMF_VARS.fd "$vars"
status=0
timeout 60 qemu-system-aarch64 -M virt -cpu cortex-a57 -m 1G -nographic -no-reboot \
  -nic none -boot menu=on,splash-time=0 \
  -drive if=pflash,format=raw,unit=0,file=/usr/share/AAVMF/AAVMF_CODE.fd,readonly=on \
  -drive if=pflash,format=raw,unit=1,file="$vars" \
  -kernel out/halvo-sample.efi -append "console=ttyAMA0" </dev/null || status=$?
echo
if [ "$status" -eq 0 ]; then
  echo "run: the firmware started the image, the stub reached the sample kernel, and it switched the machine off"
else
  echo "run: QEMU ended with status $status (124: time-out, the kernel was not reached)" >&2
  exit 1
fi

# The probe kernel as payload: a boot image like the real one, whose kernel
# reports on the serial line what the stub handed it (device tree, /chosen,
# system table, memory map, its own placement) and switches the machine off.
cmake --build build/host -j "$(nproc)" --target halvo_probe_image
cp build/host/tests/e2e/probe.efi out/halvo-probe.efi
echo
echo "Booting out/halvo-probe.efi (the probe kernel as payload) in QEMU (AAVMF)..."
python3 tests/e2e/qemu_boot.py out/halvo-probe.efi --append "console=ttyAMA0 efi=debug"
