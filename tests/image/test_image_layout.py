#!/usr/bin/env python3
"""The sample boot image, field by field, against the file format: the
leading header, the COFF and PE32+ headers, the section table, the payload
and its bounds, the read-only data and image_code_bytes behind it, the SBAT
records and the stored data. The file is read by boot_image_reader (which
shares nothing with the packer); the linked ELF and its map say where the
link put each symbol."""
import struct
import unittest
import zlib

from image_test_support import (boot_image_reader, cross_tool, elf_symbols, map_input_sections, read_file, run,
                                setting)

SECTION_ALIGNMENT = 0x1000
FILE_ALIGNMENT = 0x200
DATA_STORED = 0x200
DECOMP_ARENA_SIZE = 0x40000


class SampleImage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.path = setting("HALVO_SAMPLE_IMAGE")
        cls.data = read_file(cls.path)
        cls.image = boot_image_reader.read_boot_image(cls.data)
        cls.kernel = read_file(setting("HALVO_SAMPLE_KERNEL"))
        cls.code_size = int(setting("HALVO_SAMPLE_CODE_SIZE"), 0)
        cls.symbols = elf_symbols(setting("HALVO_SAMPLE_ELF"))
        cls.text_inputs = map_input_sections(setting("HALVO_SAMPLE_MAP"), ".text")
        cls.text, cls.sbat, cls.data_section = cls.image.sections

    def u32(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    def test_boot_image_header(self):
        h = self.image.header
        self.assertEqual(self.data[0:2], b"MZ")
        self.assertEqual(h.zero, 0)
        self.assertEqual(h.image_type, b"zimg")
        self.assertEqual(h.payload_offset, self.symbols["payload_start"].address)
        self.assertEqual(h.payload_size, self.symbols["payload_end"].address - self.symbols["payload_start"].address)
        self.assertEqual(h.reserved, bytes(8))
        self.assertEqual(h.compression_type, b"gzip" + bytes(28))
        self.assertEqual(h.image_magic, 0x818223CD)
        self.assertEqual(h.pe_header_offset, 0x40)
        self.assertEqual(self.data[0x40:0x44], b"PE\0\0")

    def test_coff_header(self):
        self.assertEqual(self.image.coff, {
            "Machine": 0xAA64, "NumberOfSections": 3, "TimeDateStamp": 0, "PointerToSymbolTable": 0,
            "NumberOfSymbols": 0, "SizeOfOptionalHeader": 0xA0,
            # Never 0x1 (relocations stripped): firmware refuses that at base 0.
            "Characteristics": 0x206})

    def test_optional_header(self):
        o = self.image.optional
        self.assertEqual(o, {
            "Magic": 0x20B, "MajorLinkerVersion": 0, "MinorLinkerVersion": 0,
            "SizeOfCode": self.text.raw_size,
            "SizeOfInitializedData": self.data_section.virtual_size,
            "SizeOfUninitializedData": 0,
            "AddressOfEntryPoint": self.symbols["efi_app_entry"].address,
            "BaseOfCode": 0x1000, "ImageBase": 0,
            "SectionAlignment": SECTION_ALIGNMENT, "FileAlignment": FILE_ALIGNMENT,
            "MajorOperatingSystemVersion": 0, "MinorOperatingSystemVersion": 0,
            "MajorImageVersion": 3, "MinorImageVersion": 0,
            "MajorSubsystemVersion": 0, "MinorSubsystemVersion": 0,
            "Win32VersionValue": 0,
            "SizeOfImage": self.data_section.rva + self.data_section.virtual_size,
            "SizeOfHeaders": 0x1000, "CheckSum": 0,
            "Subsystem": 10, "DllCharacteristics": 0x100,
            "SizeOfStackReserve": 0, "SizeOfStackCommit": 0, "SizeOfHeapReserve": 0, "SizeOfHeapCommit": 0,
            "LoaderFlags": 0, "NumberOfRvaAndSizes": 6})
        self.assertEqual(self.image.directories, [(0, 0)] * 6)
        # The entry lies in the stub's code, before the payload.
        self.assertGreaterEqual(o["AddressOfEntryPoint"], 0x1000)
        self.assertLess(o["AddressOfEntryPoint"], self.image.header.payload_offset)

    def test_section_table(self):
        self.assertEqual([s.name for s in self.image.sections], [".text", ".sbat", ".data"])
        self.assertEqual(self.image.section_table_offset, 0xF8)
        for s in self.image.sections:
            with self.subTest(section=s.name):
                self.assertEqual(s.rva, s.raw_offset)
                self.assertEqual(s.raw_offset % FILE_ALIGNMENT, 0)
                self.assertEqual(s.raw_size % FILE_ALIGNMENT, 0)
                self.assertEqual(s.rva % SECTION_ALIGNMENT, 0)
                self.assertEqual(s.raw_fields[5:9], (0, 0, 0, 0))  # no relocations or line numbers
        t, sb, d = self.text, self.sbat, self.data_section
        self.assertEqual((t.rva, t.virtual_size, t.characteristics), (0x1000, t.raw_size, 0x60000020))
        self.assertEqual(t.raw_size % SECTION_ALIGNMENT, 0)
        self.assertEqual((sb.rva, sb.virtual_size, sb.raw_size, sb.characteristics),
                         (t.rva + t.raw_size, 0x1000, 0x1000, 0x42000040))
        self.assertEqual((d.rva, d.raw_size, d.characteristics), (sb.rva + 0x1000, DATA_STORED, 0xC0000040))
        self.assertGreaterEqual(d.virtual_size, DATA_STORED + DECOMP_ARENA_SIZE)

    def test_headers_page_is_zero_after_the_section_table(self):
        self.assertEqual(self.image.section_table_end, 0x170)
        self.assertEqual(self.data[0x170:0x1000], bytes(0x1000 - 0x170))

    def test_file_ends_with_the_stored_data(self):
        self.assertEqual(len(self.data), self.data_section.raw_end)

    def test_payload_is_the_kernel_as_one_gzip_member(self):
        member = self.image.payload()
        self.assertEqual(member[:10], bytes([0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 3]))
        parsed = self.image.gzip_member()
        self.assertEqual(parsed.uncompressed, self.kernel)
        # The trailer follows the DEFLATE stream directly and ends the member.
        self.assertEqual(parsed.trailer_offset + 8, len(member))
        self.assertEqual(parsed.crc32, zlib.crc32(self.kernel))
        self.assertEqual(parsed.isize, len(self.kernel))
        # At the maximum level: as small as zlib makes it at level 9 (level 6
        # is some 1.5 % larger on this kernel).
        level9 = zlib.compressobj(9, zlib.DEFLATED, -15)
        reference = len(level9.compress(self.kernel) + level9.flush())
        self.assertLessEqual(parsed.trailer_offset - parsed.deflate_offset, reference + 64)

    def test_isize_ends_at_payload_end(self):
        payload_end = self.symbols["payload_end"].address
        self.assertEqual(self.u32(payload_end - 4), len(self.kernel))
        self.assertEqual(payload_end, self.image.header.payload_offset + self.image.header.payload_size)

    def test_text_holds_code_then_payload_then_read_only_data(self):
        names = [s.name for s in self.text_inputs]
        payload = names.index(".payload")
        code, rodata = self.text_inputs[:payload], self.text_inputs[payload + 1:]
        self.assertTrue(code and all(s.name.startswith(".text") for s in code))
        self.assertTrue(rodata and all(s.name.startswith(".rodata") or s.name == ".image_code_bytes"
                                       for s in rodata))
        payload_section = self.text_inputs[payload]
        self.assertEqual(payload_section.address, self.symbols["payload_start"].address)
        last_code = max(code, key=lambda s: s.address + s.size)
        self.assertEqual(last_code.address + last_code.size, payload_section.address,
                         "the payload starts directly after the last instruction")
        first_data = min((s for s in rodata if s.size), key=lambda s: s.address)
        self.assertEqual(first_data.address, self.symbols["payload_end"].address,
                         "the read-only data starts directly at payload_end")

    def test_image_code_bytes_is_the_last_read_only_item(self):
        symbol = self.symbols["image_code_bytes"]
        self.assertEqual(self.u32(symbol.address), self.code_size)
        self.assertEqual(self.text_inputs[-1].name, ".image_code_bytes")
        self.assertEqual(self.text_inputs[-1].address, symbol.address)
        # (Merged string sections are left out: the map gives them their
        # size before merging. The zero bytes below cover them.)
        for s in self.text_inputs[:-1]:
            if ".str" not in s.name:
                self.assertLessEqual(s.address + s.size, symbol.address, s.name)
        text_end = self.text.raw_end
        self.assertEqual(self.data[symbol.address + 4:text_end], bytes(text_end - symbol.address - 4))

    def test_sbat_records(self):
        expected = setting("HALVO_SBAT_FORMAT_RECORD") + "\n" + setting("HALVO_SBAT_KERNEL_RECORD") + "\n"
        raw = self.data[self.sbat.raw_offset:self.sbat.raw_end]
        self.assertEqual(raw, expected.encode("ascii") + bytes(0x1000 - len(expected)))
        records = self.image.sbat_text().splitlines()
        self.assertEqual(records[0].split(",")[:2], ["sbat", "1"])
        for record in records:
            fields = record.split(",")
            self.assertEqual(len(fields), 6, record)
            self.assertTrue(fields[1].isdigit(), record)

    def test_stored_data_holds_the_initialised_globals(self):
        threshold = self.symbols["stub_log_threshold"]
        self.assertTrue(self.data_section.rva <= threshold.address < self.data_section.raw_end)
        self.assertEqual(int.from_bytes(self.data[threshold.address:threshold.address + threshold.size], "little"), 5)

    def test_zero_filled_data_holds_the_arena(self):
        arena = self.symbols["decomp_arena"]
        self.assertEqual(arena.size, DECOMP_ARENA_SIZE)
        self.assertGreaterEqual(arena.address, self.data_section.raw_end)
        self.assertLessEqual(arena.address + arena.size, self.image.optional["SizeOfImage"])
        self.assertEqual(arena.address % 8, 0)


class SampleImageThroughBinutils(unittest.TestCase):
    def test_objdump_reads_an_aarch64_efi_application(self):
        out = run([cross_tool("objdump"), "-p", setting("HALVO_SAMPLE_IMAGE")], check=True).stdout
        self.assertIn("file format pei-aarch64-little", out)
        self.assertRegex(out, r"Subsystem\s+0000000a\s+\(EFI application\)")
        self.assertRegex(out, r"DllCharacteristics\s+00000100")

    def test_linked_image_has_no_relocations(self):
        out = run([cross_tool("readelf"), "-r", setting("HALVO_SAMPLE_ELF")], check=True).stdout
        self.assertIn("There are no relocations in this file.", out)

    def test_memcpy_is_ours_and_calls_copy_memory(self):
        symbols = elf_symbols(setting("HALVO_SAMPLE_ELF"))
        table = run([cross_tool("readelf"), "-sW", setting("HALVO_SAMPLE_ELF")], check=True).stdout
        for name in ("memcpy", "memmove", "memset"):
            with self.subTest(routine=name):
                self.assertIn(name, symbols)
                self.assertIn(symbols[name].kind, ("t", "T"), "defined in the image's code")
                # Local, or global but hidden: in either case the image's own, not imported or exported.
                self.assertRegex(table, r"\bFUNC\s+(LOCAL\s+DEFAULT|GLOBAL\s+HIDDEN)\s+\d+ %s\n" % name)
        memcpy = next(s for s in map_input_sections(setting("HALVO_SAMPLE_MAP"), ".text") if s.name == ".text.memcpy")
        self.assertEqual(memcpy.address, symbols["memcpy"].address)
        # From the stub's archive, or from the link-time optimiser's object made from it.
        self.assertRegex(memcpy.origin, r"(libhalvo_stub\.a\(libc_copy_fill\.cpp\.o(bj)?\)|\.ltrans\.o)$")
        disassembly = run([cross_tool("objdump"), "-d", "--disassemble=memcpy", setting("HALVO_SAMPLE_ELF")],
                          check=True).stdout
        self.assertRegex(disassembly, r"\bbl?\s+[0-9a-f]+ <_Z11copy_memoryPvPKvm>")


if __name__ == "__main__":
    unittest.main()
