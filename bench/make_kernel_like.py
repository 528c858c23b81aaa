#!/usr/bin/env python3
"""Writes kernel-like test data for the decompression benchmark, made of real
AArch64 machine code: the .text of the cross toolchain's shared libraries
(in name order, up to CODE_BYTES), padded to 64 KiB like a kernel's code part,
then their read-only data (up to RODATA_BYTES), then zero-filled data in the
place of a kernel's zero-initialised data, which the image carries as zeros.

  make_kernel_like.py OBJCOPY LIBDIR OUTPUT
"""
import glob
import os
import subprocess
import sys
import tempfile

CODE_BYTES = 4 << 20
RODATA_BYTES = 768 << 10
ZERO_BYTES = 3 << 20
ALIGNMENT = 64 << 10


def section_bytes(objcopy, libraries, section, limit, work):
    out = bytearray()
    for i, library in enumerate(libraries):
        if len(out) >= limit:
            break
        dump = os.path.join(work, "%d.bin" % i)
        result = subprocess.run([objcopy, "-O", "binary", "--only-section=" + section, library, dump],
                                capture_output=True)
        if result.returncode == 0 and os.path.exists(dump):
            with open(dump, "rb") as f:
                out += f.read()
    return bytes(out[:limit])


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    objcopy, libdir, output = argv
    libraries = sorted(p for p in glob.glob(os.path.join(libdir, "*.so*"))
                       if os.path.isfile(p) and not os.path.islink(p))
    with tempfile.TemporaryDirectory() as work:
        code = section_bytes(objcopy, libraries, ".text", CODE_BYTES, work)
        rodata = section_bytes(objcopy, libraries, ".rodata", RODATA_BYTES, work)
    if len(code) < CODE_BYTES // 2:
        print("make_kernel_like: only %d bytes of code in %s" % (len(code), libdir), file=sys.stderr)
        return 1
    code += bytes(-len(code) % ALIGNMENT)
    with open(output, "wb") as f:
        f.write(code + rodata + bytes(ZERO_BYTES))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
