# Sizes of the probe kernel's three parts. Its link (AArch64 build) places
# the filler and the zero-filled part by them, and the image tool (host
# build) writes the image by them, so both include this one file.
#
# The filler makes the kernel kernel-sized: 48 MiB in all, about 15 MB once
# gzip'd. Under QEMU's emulation the stub decompresses it and the probe
# checks it in well under a second; the firmware's own start takes longer.
set(PROBE_CODE_BYTES 0x10000)      # 64 KiB: code and read-only data
set(PROBE_FILLER_BYTES 0x2800000)  # 40 MiB
set(PROBE_ZERO_BYTES 0x800000)     # 8 MiB: .bss, stacks, checked zeros
