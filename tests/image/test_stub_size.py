#!/usr/bin/env python3
"""The build's size report (image/stub_size.py) on the sample image's link
map: its total is the whole stretch of .text that is not payload, read from
the ELF's own symbols, and nearly all of it is attributed to a subsystem."""
import json
import os
import sys
import unittest

from image_test_support import SOURCE_DIR, cross_tool, elf_symbols, run, setting

SCRIPT = os.path.join(SOURCE_DIR, "image", "stub_size.py")
ARCHIVES = ["libhalvo_stub.a", "libhalvo_zlib.a", "libhalvo_libfdt.a"]


class StubSize(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        archive_args = []
        for name in ARCHIVES:
            archive_args += ["--archive", os.path.join(setting("HALVO_KIT_DIR"), name)]
        out = run([sys.executable, SCRIPT, "--json", "--readelf", cross_tool("readelf"), *archive_args,
                   setting("HALVO_SAMPLE_MAP")], check=True).stdout
        cls.sizes = json.loads(out)
        cls.symbols = elf_symbols(setting("HALVO_SAMPLE_ELF"))

    def test_total_is_the_text_without_payload_and_padding(self):
        s = self.symbols
        text_start = 0x1000
        code = s["payload_start"].address - text_start
        rodata = s["image_code_bytes"].address + 4 - s["payload_end"].address
        self.assertEqual(sum(v["code"] for v in self.sizes.values()), code)
        self.assertEqual(sum(v["rodata"] for v in self.sizes.values()), rodata)

    def test_nearly_everything_is_attributed(self):
        for subsystem in ("firmware", "boot", "cmdline", "zlib", "libfdt"):
            with self.subTest(subsystem=subsystem):
                self.assertGreater(self.sizes[subsystem]["code"], 0)
        other = self.sizes["other"]["code"] + self.sizes["other"]["rodata"]
        self.assertLess(other, 1024, "padding and the packer's image_code_bytes, not whole functions")


if __name__ == "__main__":
    unittest.main()
