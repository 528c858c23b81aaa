#!/usr/bin/env python3
"""The link of a boot image fails when the image would need anything the
firmware will not do for it: a dynamic (base) relocation, a GOT entry or a
static constructor. Each fixture object is linked with the stub kit exactly
as the packer links (kit/link.rsp) and must make the link fail with the
linker script's message; the same link without it succeeds."""
import os
import tempfile
import unittest

from image_test_support import SOURCE_DIR, cross_tool, run, setting

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
HIDDEN = os.path.join(SOURCE_DIR, "stub", "arch", "aarch64", "hidden_visibility.h")

PAYLOAD_SOURCE = """
    .section .payload, "a"
    .byte 0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3
    .section .image_code_bytes, "a"
    .balign 4
    .globl image_code_bytes
    .hidden image_code_bytes
image_code_bytes:
    .4byte 0x1000
"""


class LinkRules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        source = os.path.join(cls.dir.name, "payload.S")
        with open(source, "w") as f:
            f.write(PAYLOAD_SOURCE)
        cls.payload = os.path.join(cls.dir.name, "payload.o")
        run([cross_tool("as"), "-o", cls.payload, source], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def compile(self, fixture, hidden):
        source = os.path.join(FIXTURES, fixture)
        obj = os.path.join(self.dir.name, fixture + ".o")
        compiler = cross_tool("g++" if fixture.endswith(".cpp") else "gcc")
        flags = ["-O2", "-fPIE", "-ffreestanding", "-ffunction-sections", "-fdata-sections"]
        if hidden:
            flags += ["-include", HIDDEN]
        run([compiler, *flags, "-c", source, "-o", obj], check=True)
        return obj

    def link(self, *objects_and_options):
        elf = os.path.join(self.dir.name, "image.elf")
        return run([cross_tool("gcc"), "@" + os.path.join(setting("HALVO_KIT_DIR"), "link.rsp"), self.payload,
                    *objects_and_options, "-o", elf])

    def test_the_stub_alone_links(self):
        result = self.link()
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_what_the_image_cannot_hold_fails_the_link(self):
        # (fixture, compiled with the hidden pragma, symbol that keeps it linked, message)
        cases = [
            ("absolute_pointer.c", True, "absolute_pointer", "would need dynamic relocations"),
            ("preemptible_reference.c", False, "preemptible_reference", "would need GOT entries"),
            ("static_constructor.cpp", True, "constructed_global", "static constructors"),
        ]
        for fixture, hidden, root, message in cases:
            with self.subTest(fixture):
                obj = self.compile(fixture, hidden)
                result = self.link(obj, "-Wl,--undefined=" + root)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)


if __name__ == "__main__":
    unittest.main()
