#!/usr/bin/env python3
"""Every boot image that the build packs (the sample image, and the probe
image of the end-to-end tests), read at the fixed file offsets of the file
format's tables with struct alone: a second reading beside
boot_image_reader's, which follows the headers' own offsets and counts.
Constant fields are compared with their values, link-dependent ones with
each other and with the file, the payload with the kernel it must hold,
and the stored data and the read-only data's ends with the sample's linked
ELF (every image is linked from the same stub kit)."""
import struct
import unittest
import zlib

from image_test_support import elf_symbols, map_input_sections, read_file, setting

HEADERS_SIZE = 0x1000
SECTION_TABLE = 0xF8
SECTION_ENTRY = 40
DATA_STORED = 0x200
SBAT_SIZE = 0x1000
MAX_ISIZE = 0xFFFF0000
GZIP_HEADER = bytes([0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 3])
# The screen-information table's GUID in the EFI_GUID layout.
SCREEN_TABLE_GUID = struct.pack("<IHH8B", 0xE03FC20A, 0x85DC, 0x406E, 0xB9, 0x0E, 0x4A, 0xB5, 0x02, 0x37, 0x1D, 0x95)

# (field, file offset, struct format, value) for every field whose value
# does not depend on the link.
CONSTANT_FIELDS = [
    ("dos_signature", 0x00, "2s", b"MZ"),
    ("zero after the signature", 0x02, "<H", 0),
    ("image_type", 0x04, "4s", b"zimg"),
    ("reserved", 0x10, "8s", bytes(8)),
    ("compression_type", 0x18, "32s", b"gzip" + bytes(28)),
    ("image_magic", 0x38, "<I", 0x818223CD),
    ("pe_header_offset", 0x3C, "<I", 0x40),
    ("PE signature", 0x40, "4s", b"PE\0\0"),
    ("Machine", 0x44, "<H", 0xAA64),
    ("NumberOfSections", 0x46, "<H", 3),
    ("TimeDateStamp", 0x48, "<I", 0),
    ("PointerToSymbolTable, NumberOfSymbols", 0x4C, "<2I", (0, 0)),
    ("SizeOfOptionalHeader", 0x54, "<H", 0xA0),
    ("Characteristics", 0x56, "<H", 0x206),
    ("Magic", 0x58, "<H", 0x20B),
    ("MajorLinkerVersion, MinorLinkerVersion", 0x5A, "<2B", (0, 0)),
    ("SizeOfUninitializedData", 0x64, "<I", 0),
    ("BaseOfCode", 0x6C, "<I", 0x1000),
    ("ImageBase", 0x70, "<Q", 0),
    ("SectionAlignment, FileAlignment", 0x78, "<2I", (0x1000, 0x200)),
    ("operating-system version", 0x80, "<2H", (0, 0)),
    ("image version", 0x84, "<2H", (3, 0)),
    ("subsystem version", 0x88, "<2H", (0, 0)),
    ("Win32VersionValue", 0x8C, "<I", 0),
    ("SizeOfHeaders", 0x94, "<I", 0x1000),
    ("CheckSum", 0x98, "<I", 0),
    ("Subsystem", 0x9C, "<H", 10),
    ("DllCharacteristics", 0x9E, "<H", 0x100),
    ("stack and heap reserve and commit sizes", 0xA0, "<4Q", (0, 0, 0, 0)),
    ("LoaderFlags", 0xC0, "<I", 0),
    ("NumberOfRvaAndSizes", 0xC4, "<I", 6),
    ("data directories: export to base relocation", 0xC8, "<12I", (0,) * 12),
    (".text name", 0xF8, "8s", b".text\0\0\0"),
    (".text relocations and line numbers", 0xF8 + 24, "<2I2H", (0, 0, 0, 0)),
    (".text characteristics", 0xF8 + 36, "<I", 0x60000020),
    (".sbat name", 0x120, "8s", b".sbat\0\0\0"),
    (".sbat relocations and line numbers", 0x120 + 24, "<2I2H", (0, 0, 0, 0)),
    (".sbat characteristics", 0x120 + 36, "<I", 0x42000040),
    (".data name", 0x148, "8s", b".data\0\0\0"),
    (".data relocations and line numbers", 0x148 + 24, "<2I2H", (0, 0, 0, 0)),
    (".data characteristics", 0x148 + 36, "<I", 0xC0000040),
]


def field(data, offset, fmt):
    values = struct.unpack_from(fmt, data, offset)
    return values[0] if len(values) == 1 else values


class Image:
    """The few values of one image that the checks below start from."""

    def __init__(self, name, path, code_size):
        self.name, self.code_size = name, code_size
        self.data = read_file(path)
        self.payload_offset, self.payload_size = field(self.data, 0x08, "<2I")
        self.payload_end = self.payload_offset + self.payload_size
        # (virtual size, RVA, stored size, file offset) of .text, .sbat, .data
        self.text, self.sbat, self.stored_data = (
            field(self.data, SECTION_TABLE + SECTION_ENTRY * i + 8, "<4I") for i in range(3))
        self.text_end = 0x1000 + self.text[2]


def image_code_bytes_slot(image):
    """The 4-byte aligned u32 that holds the last non-zero byte of .text."""
    last = len(image.data[:image.text_end].rstrip(b"\0")) - 1
    return last & ~3


def build_images():
    return [Image("sample", setting("HALVO_SAMPLE_IMAGE"), int(setting("HALVO_SAMPLE_CODE_SIZE"), 0)),
            Image("probe", setting("HALVO_PROBE_IMAGE"), int(setting("HALVO_PROBE_CODE_SIZE"), 0))]


class ImageFields(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.images = build_images()
        cls.sample = cls.images[0]
        cls.symbols = elf_symbols(setting("HALVO_SAMPLE_ELF"))

    def test_constant_fields(self):
        for image in self.images:
            for name, offset, fmt, value in CONSTANT_FIELDS:
                with self.subTest(image=image.name, field=name):
                    self.assertEqual(field(image.data, offset, fmt), value)
            with self.subTest(image=image.name, field="headers after the section table"):
                self.assertEqual(image.data[0x170:HEADERS_SIZE], bytes(HEADERS_SIZE - 0x170))

    def test_sections_follow_each_other_at_file_offsets_equal_to_their_rvas(self):
        for image in self.images:
            with self.subTest(image=image.name):
                text_size = image.text[2]
                self.assertEqual(text_size % 0x1000, 0)
                self.assertGreater(text_size, 0)
                self.assertEqual(image.text, (text_size, 0x1000, text_size, 0x1000))
                sbat_rva = 0x1000 + text_size
                self.assertEqual(image.sbat, (SBAT_SIZE, sbat_rva, SBAT_SIZE, sbat_rva))
                data_rva = sbat_rva + SBAT_SIZE
                data_virtual = image.stored_data[0]
                self.assertEqual(image.stored_data, (data_virtual, data_rva, DATA_STORED, data_rva))
                self.assertGreater(data_virtual, DATA_STORED)
                self.assertEqual(len(image.data), data_rva + DATA_STORED, "the file ends with the stored data")

    def test_sizes_and_entry_of_the_optional_header(self):
        for image in self.images:
            with self.subTest(image=image.name):
                size_of_code, initialised, _, entry = field(image.data, 0x5C, "<4I")
                data_virtual, data_rva = image.stored_data[0], image.stored_data[1]
                self.assertEqual(size_of_code, image.text[2])
                self.assertEqual(initialised, data_virtual, ".data's virtual size, .sbat not counted")
                self.assertEqual(field(image.data, 0x90, "<I"), data_rva + data_virtual, "SizeOfImage, unrounded")
                self.assertTrue(0x1000 <= entry < image.payload_offset, "the entry lies in the stub's code")
        self.assertEqual(field(self.sample.data, 0x68, "<I"), self.symbols["efi_app_entry"].address)

    def test_payload_is_one_gzip_member_inside_text(self):
        for image in self.images:
            with self.subTest(image=image.name):
                self.assertTrue(0x1000 < image.payload_offset < image.payload_end <= image.text_end)
                member = image.data[image.payload_offset:image.payload_end]
                self.assertEqual(member[:10], GZIP_HEADER)
                inflater = zlib.decompressobj(-15)
                kernel = inflater.decompress(member[10:])
                self.assertTrue(inflater.eof, "one DEFLATE stream, ended")
                self.assertEqual(len(inflater.unused_data), 8, "the trailer alone follows the DEFLATE stream")
                crc, isize = field(member, len(member) - 8, "<2I")
                self.assertEqual(crc, zlib.crc32(kernel))
                self.assertEqual(isize, len(kernel))
                self.assertTrue(1 <= isize <= MAX_ISIZE)
                self.assertEqual(field(image.data, image.payload_end - 4, "<I"), isize)
                self.assertLessEqual(image.code_size, ((isize - 1) | 0xFFFF) + 1)

    def test_read_only_data_runs_from_payload_end_to_image_code_bytes(self):
        # The first read-only item of the sample's link lies at payload_end;
        # every image holds the same bytes there.
        rodata = map_input_sections(setting("HALVO_SAMPLE_MAP"), ".text")
        first = min((s for s in rodata if s.name.startswith(".rodata") and s.size), key=lambda s: s.address)
        self.assertEqual(first.address, self.sample.payload_end)
        start = self.sample.data[self.sample.payload_end:self.sample.payload_end + 32]
        for image in self.images:
            with self.subTest(image=image.name):
                self.assertEqual(image.data[image.payload_end:image.payload_end + 32], start)
                # image_code_bytes, the last item, holds the last non-zero
                # byte of .text; zero bytes follow up to the section's end.
                slot = image_code_bytes_slot(image)
                self.assertGreaterEqual(slot, image.payload_end)
                self.assertEqual(field(image.data, slot, "<I"), image.code_size)
        self.assertEqual(image_code_bytes_slot(self.sample), self.symbols["image_code_bytes"].address)

    def test_sbat_holds_the_configured_records_then_zeros(self):
        text = (setting("HALVO_SBAT_FORMAT_RECORD") + "\n" + setting("HALVO_SBAT_KERNEL_RECORD") + "\n").encode()
        records = text.decode("ascii").splitlines()
        self.assertEqual(records[0].split(",")[:2], ["sbat", "1"], "record 1: the SBAT format's, generation 1")
        for record in records:
            self.assertEqual(len(record.split(",")), 6, record)
        for image in self.images:
            with self.subTest(image=image.name):
                offset = image.sbat[3]
                self.assertEqual(image.data[offset:offset + SBAT_SIZE], text + bytes(SBAT_SIZE - len(text)))

    def test_stored_data_is_the_initialised_globals_and_zeros(self):
        threshold = self.symbols["stub_log_threshold"]
        guid = self.symbols["HALVO_EFI_SCREEN_TABLE_GUID"]
        data_rva = self.sample.stored_data[1]
        self.assertEqual(threshold.size, 4)
        self.assertEqual(guid.size, 16)
        threshold_at = threshold.address - data_rva
        guid_at = guid.address - data_rva
        self.assertTrue(0 <= threshold_at <= DATA_STORED - 4)
        self.assertTrue(0 <= guid_at <= DATA_STORED - 16)
        for image in self.images:
            with self.subTest(image=image.name):
                offset = image.stored_data[3]
                stored = bytearray(image.data[offset:offset + DATA_STORED])
                self.assertEqual(field(stored, threshold_at, "<i"), 5)
                stored[threshold_at:threshold_at + 4] = bytes(4)
                # The screen-information table's GUID is the one GUID kept in
                # the stored data, and it is nowhere in the read-only data.
                read_only = image.data[0x1000:image.payload_offset] + image.data[image.payload_end:image.text_end]
                self.assertNotIn(SCREEN_TABLE_GUID, read_only)
                self.assertEqual(bytes(stored[guid_at:guid_at + 16]), SCREEN_TABLE_GUID)
                stored[guid_at:guid_at + 16] = bytes(16)
                self.assertEqual(bytes(stored), bytes(DATA_STORED), "everything else is zero")


if __name__ == "__main__":
    unittest.main()
