#!/usr/bin/env python3
"""pack_boot_image refuses bad input with a clear message and leaves no
output file, not even an older one of the same name; the limits themselves
are accepted."""
import os
import tempfile
import unittest

from image_test_support import boot_image_reader, elf_symbols, read_file, run, setting

MAX_KERNEL_SIZE = 0xFFFF0000


def write(path, size, content=b"\x5A"):
    with open(path, "wb") as f:
        f.write((content * size)[:size])


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


class PackerInput(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.kernel = os.path.join(self.dir.name, "kernel.bin")
        self.output = os.path.join(self.dir.name, "boot.efi")

    def tearDown(self):
        self.dir.cleanup()

    def pack(self, code_size, *extra, kernel=None):
        return run([setting("HALVO_PACKER"), "--kit", setting("HALVO_KIT_DIR"),
                    "--cross-prefix", setting("HALVO_CROSS_PREFIX"), "--code-size", code_size, *extra,
                    kernel or self.kernel, self.output])

    def assert_refused(self, result, message):
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(message, result.stderr)
        self.assertFalse(os.path.exists(self.output), "no output file after a refusal")
        self.assertEqual([name for name in os.listdir(self.dir.name) if name.startswith(".pack")], [],
                         "no work files left behind")

    def test_bad_input_is_refused(self):
        # (what, kernel size or None for no file, code size, message)
        cases = [
            ("no kernel file", None, "0x10000", "cannot read kernel image"),
            ("empty kernel", 0, "0x1000", "is empty"),
            ("code size not a multiple of 4 KiB", 0x20000, "0x1800", "is not a multiple of 4 KiB"),
            ("code size zero", 0x20000, "0", "at least one 4 KiB page"),
            ("code size beyond the 64 KiB-rounded image", 0x10001, "0x21000", "exceeds the kernel's allocation"),
            ("code size beyond an exact 64 KiB multiple", 0x10000, "0x11000", "exceeds the kernel's allocation"),
            ("code size not a number", 0x10000, "64k", "is not a number"),
            ("code size beyond 32 bits", 0x10000, "0x100000000", "does not fit in 32 bits"),
        ]
        for what, size, code_size, message in cases:
            with self.subTest(what):
                if os.path.exists(self.kernel):
                    os.remove(self.kernel)
                if size is not None:
                    write(self.kernel, size)
                write(self.output, 100)  # an older output that must not survive a refusal
                self.assert_refused(self.pack(code_size), message)

    def test_kernel_over_the_32_bit_allocation_limit_is_refused(self):
        # Sparse: refused from its size alone, before anything is read.
        sparse(self.kernel, MAX_KERNEL_SIZE + 1)
        self.assert_refused(self.pack("0x1000"), "at most 0xFFFF0000 fit")

    def test_missing_kit_is_refused(self):
        write(self.kernel, 0x1000)
        result = run([setting("HALVO_PACKER"), "--kit", self.dir.name, "--code-size", "0x1000",
                      self.kernel, self.output])
        self.assert_refused(result, "link.rsp missing")

    def test_usage_errors(self):
        cases = [
            ("no code size", ["--kit", setting("HALVO_KIT_DIR"), "k", "o"], "--code-size is required"),
            ("one file only", ["--code-size", "0x1000", "k"], "expected a kernel image and an output file"),
            ("unknown option", ["--fast", "--code-size", "0x1000", "k", "o"], "unknown option --fast"),
        ]
        for what, args, message in cases:
            with self.subTest(what):
                result = run([setting("HALVO_PACKER"), *args], cwd=self.dir.name)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)
                self.assertIn("usage:", result.stderr)

    def test_largest_code_size_is_accepted(self):
        # Code size equal to the allocation: the image rounded up to 64 KiB.
        write(self.kernel, 0x10001, b"halvo")
        elf = os.path.join(self.dir.name, "boot.elf")
        result = self.pack("0x20000", "--elf", elf)
        self.assertEqual(result.returncode, 0, result.stderr)
        data = read_file(self.output)
        member = boot_image_reader.read_boot_image(data).gzip_member()
        self.assertEqual(member.uncompressed, read_file(self.kernel))
        self.assertEqual(member.isize, 0x10001)
        code_bytes = elf_symbols(elf)["image_code_bytes"].address
        self.assertEqual(int.from_bytes(data[code_bytes:code_bytes + 4], "little"), 0x20000)


if __name__ == "__main__":
    unittest.main()
