#!/usr/bin/env python3
"""Writes a sample kernel image for building and testing boot images.

It stands in for a real kernel until one exists: a few MiB with the shape
of one. Its entry, the first byte, asks the firmware's PSCI to switch the
machine off (on QEMU's virt machine the emulator then exits), so that a
boot that reaches the kernel ends cleanly. Then come instruction-like
words (repetitive, with some noise) up to --code-size bytes, read-only
data (text), incompressible data and a zero-filled tail standing for the
zero-initialised data. The content is fixed for given sizes, so builds
repeat.
"""
import argparse
import random
import struct
import sys

DEFAULT_CODE_SIZE = 0x100000
DEFAULT_SIZE = 3 * 1024 * 1024 + 0x3039  # not a multiple of 64 KiB

# mov w0, #0x8; movk w0, #0x8400, lsl #16 (PSCI SYSTEM_OFF); hvc #0; b .
POWER_OFF_ENTRY = struct.pack("<4I", 0x52800100, 0x72B08000, 0xD4000002, 0x14000000)


def sample_kernel(size, code_size):
    rng = random.Random(0x4A1F0)
    code = bytearray(POWER_OFF_ENTRY)
    opcodes = [0xD503201F, 0x910003FD, 0xA9BF7BFD, 0xA8C17BFD, 0xD65F03C0, 0x94000000, 0xF9400000]
    while len(code) < code_size:
        word = rng.choice(opcodes) | (rng.getrandbits(10) if rng.random() < 0.3 else 0)
        code += struct.pack("<I", word)
    text = b"".join(b"halvo sample kernel, line %06d: read-only data\n" % i for i in range(20000))
    noise = rng.randbytes(512 * 1024)
    image = bytes(code[:code_size]) + text + noise
    if len(image) > size:
        raise ValueError("size %d is too small for the sample's parts (%d bytes)" % (size, len(image)))
    return image + bytes(size - len(image))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("output")
    parser.add_argument("--size", type=lambda s: int(s, 0), default=DEFAULT_SIZE)
    parser.add_argument("--code-size", type=lambda s: int(s, 0), default=DEFAULT_CODE_SIZE)
    args = parser.parse_args()
    with open(args.output, "wb") as out:
        out.write(sample_kernel(args.size, args.code_size))
    return 0


if __name__ == "__main__":
    sys.exit(main())
