#!/usr/bin/env python3
"""Reads a Halvo boot image file and shows its layout.

An independent reader of the file format, written from the format's
description alone (it shares nothing with the packer): the leading boot
image header, the PE32+ headers, the sections, the gzip payload and, in a
signed image, the certificate table. The image tests check the packer's
output through it; run on a file it prints the layout.
"""
import struct
import sys
import zlib
from dataclasses import dataclass, field

COFF_HEADER = struct.Struct("<HHIIIHH")
OPTIONAL_HEADER = struct.Struct("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII")
DATA_DIRECTORY = struct.Struct("<II")
SECTION_HEADER = struct.Struct("<8sIIIIIIHHI")
WIN_CERTIFICATE = struct.Struct("<IHH")
GZIP_HEADER = struct.Struct("<BBBBIBB")

OPTIONAL_FIELDS = (
    "Magic MajorLinkerVersion MinorLinkerVersion SizeOfCode SizeOfInitializedData "
    "SizeOfUninitializedData AddressOfEntryPoint BaseOfCode ImageBase SectionAlignment "
    "FileAlignment MajorOperatingSystemVersion MinorOperatingSystemVersion MajorImageVersion "
    "MinorImageVersion MajorSubsystemVersion MinorSubsystemVersion Win32VersionValue SizeOfImage "
    "SizeOfHeaders CheckSum Subsystem DllCharacteristics SizeOfStackReserve SizeOfStackCommit "
    "SizeOfHeapReserve SizeOfHeapCommit LoaderFlags NumberOfRvaAndSizes").split()
COFF_FIELDS = ("Machine NumberOfSections TimeDateStamp PointerToSymbolTable NumberOfSymbols "
               "SizeOfOptionalHeader Characteristics").split()
DIRECTORY_NAMES = ["export", "import", "resource", "exception", "certificate", "base relocation"]
CERTIFICATE_DIRECTORY = 4


class FormatError(Exception):
    pass


@dataclass
class BootImageHeader:
    """The file's first 64 bytes, in the DOS header's place: the payload's
    offset, size and compression method for readers that skip the PE headers."""
    dos_signature: bytes
    zero: int
    image_type: bytes
    payload_offset: int
    payload_size: int
    reserved: bytes
    compression_type: bytes
    image_magic: int
    pe_header_offset: int

    LAYOUT = struct.Struct("<2sH4sII8s32sII")

    @classmethod
    def read(cls, data):
        if len(data) < cls.LAYOUT.size:
            raise FormatError("file too short for the boot image header")
        return cls(*cls.LAYOUT.unpack_from(data, 0))


@dataclass
class Section:
    name: str
    virtual_size: int
    rva: int
    raw_size: int
    raw_offset: int
    characteristics: int
    raw_fields: tuple = ()

    @property
    def raw_end(self):
        return self.raw_offset + self.raw_size


@dataclass
class GzipMember:
    id1: int
    id2: int
    cm: int
    flg: int
    mtime: int
    xfl: int
    os: int
    deflate_offset: int          # in the member
    uncompressed: bytes
    trailer_offset: int          # in the member: where the DEFLATE stream ended
    crc32: int
    isize: int


@dataclass
class Certificate:
    offset: int                  # file offset of the WIN_CERTIFICATE
    length: int                  # dwLength
    revision: int
    certificate_type: int
    signature: bytes


@dataclass
class BootImage:
    data: bytes
    header: BootImageHeader
    pe_signature: bytes
    coff: dict
    optional: dict
    directories: list
    sections: list = field(default_factory=list)

    def section(self, name):
        for s in self.sections:
            if s.name == name:
                return s
        raise FormatError("no section %s" % name)

    def stored_end(self):
        """File offset where the last section's stored bytes end."""
        return max(s.raw_end for s in self.sections)

    def payload(self):
        start = self.header.payload_offset
        return self.data[start:start + self.header.payload_size]

    def gzip_member(self):
        return read_gzip_member(self.payload())

    def sbat_text(self):
        raw = self.data[self.section(".sbat").raw_offset:self.section(".sbat").raw_end]
        return raw.split(b"\0", 1)[0].decode("ascii")

    def certificates(self):
        offset, size = self.directories[CERTIFICATE_DIRECTORY]
        result = []
        end = offset + size
        while size and offset < end:
            length, revision, kind = WIN_CERTIFICATE.unpack_from(self.data, offset)
            if length < WIN_CERTIFICATE.size or offset + length > end:
                raise FormatError("certificate at 0x%x has a bad length %d" % (offset, length))
            result.append(Certificate(offset, length, revision, kind,
                                      self.data[offset + WIN_CERTIFICATE.size:offset + length]))
            offset += (length + 7) & ~7
        return result


def _cstring(raw):
    return raw.split(b"\0", 1)[0].decode("ascii", "replace")


def read_boot_image(data):
    header = BootImageHeader.read(data)
    pe = header.pe_header_offset
    pe_signature = data[pe:pe + 4]
    if pe_signature != b"PE\0\0":
        raise FormatError("no PE signature at 0x%x" % pe)
    coff = dict(zip(COFF_FIELDS, COFF_HEADER.unpack_from(data, pe + 4)))
    optional_offset = pe + 4 + COFF_HEADER.size
    optional = dict(zip(OPTIONAL_FIELDS, OPTIONAL_HEADER.unpack_from(data, optional_offset)))
    if optional["Magic"] != 0x20B:
        raise FormatError("not a PE32+ optional header (magic 0x%x)" % optional["Magic"])
    directories = [DATA_DIRECTORY.unpack_from(data, optional_offset + OPTIONAL_HEADER.size + 8 * i)
                   for i in range(optional["NumberOfRvaAndSizes"])]
    image = BootImage(data, header, pe_signature, coff, optional, directories)
    table = optional_offset + coff["SizeOfOptionalHeader"]
    for i in range(coff["NumberOfSections"]):
        raw = SECTION_HEADER.unpack_from(data, table + SECTION_HEADER.size * i)
        image.sections.append(Section(_cstring(raw[0]), raw[1], raw[2], raw[3], raw[4], raw[9], raw))
    image.section_table_offset = table
    image.section_table_end = table + SECTION_HEADER.size * coff["NumberOfSections"]
    return image


def read_gzip_member(member):
    """Parses one gzip member without optional header fields and inflates it."""
    if len(member) < GZIP_HEADER.size + 8:
        raise FormatError("gzip member too short")
    id1, id2, cm, flg, mtime, xfl, os_code = GZIP_HEADER.unpack_from(member, 0)
    if flg != 0:
        raise FormatError("gzip member has optional fields (FLG 0x%x)" % flg)
    inflater = zlib.decompressobj(-15)
    uncompressed = inflater.decompress(member[GZIP_HEADER.size:]) + inflater.flush()
    if not inflater.eof:
        raise FormatError("DEFLATE stream does not end within the member")
    trailer_offset = len(member) - len(inflater.unused_data)
    crc, isize = struct.unpack_from("<II", member, trailer_offset) if len(inflater.unused_data) >= 8 else (None, None)
    return GzipMember(id1, id2, cm, flg, mtime, xfl, os_code, GZIP_HEADER.size, uncompressed, trailer_offset,
                      crc, isize)


def describe(image):
    h, c, o = image.header, image.coff, image.optional
    lines = [
        "boot image header: %s %s payload at 0x%x, %d bytes, compression %r, magic 0x%08x, PE header at 0x%x"
        % (h.dos_signature.decode(), h.image_type.decode(), h.payload_offset, h.payload_size,
           _cstring(h.compression_type), h.image_magic, h.pe_header_offset),
        "COFF: machine 0x%04x, %d sections, characteristics 0x%04x"
        % (c["Machine"], c["NumberOfSections"], c["Characteristics"]),
        "PE32+: entry 0x%x, code 0x%x, initialised data 0x%x, image 0x%x, headers 0x%x, subsystem %d, "
        "DLL characteristics 0x%04x, image version %d.%d"
        % (o["AddressOfEntryPoint"], o["SizeOfCode"], o["SizeOfInitializedData"], o["SizeOfImage"],
           o["SizeOfHeaders"], o["Subsystem"], o["DllCharacteristics"], o["MajorImageVersion"],
           o["MinorImageVersion"]),
        "sections:",
    ]
    for s in image.sections:
        lines.append("  %-6s rva/file 0x%08x  virtual 0x%08x  stored 0x%08x  characteristics 0x%08x"
                     % (s.name, s.rva, s.virtual_size, s.raw_size, s.characteristics))
    member = image.gzip_member()
    lines.append("payload: gzip CM %d FLG %d XFL %d OS %d, DEFLATE %d bytes, kernel %d bytes (ISIZE %d), CRC32 0x%08x"
                 % (member.cm, member.flg, member.xfl, member.os, member.trailer_offset - member.deflate_offset,
                    len(member.uncompressed), member.isize, member.crc32))
    lines.append("sbat:")
    lines.extend("  " + record for record in image.sbat_text().splitlines())
    for name, (address, size) in zip(DIRECTORY_NAMES, image.directories):
        if size:
            lines.append("%s directory: 0x%x, %d bytes" % (name, address, size))
    for cert in image.certificates():
        lines.append("  certificate at 0x%x: %d bytes, revision 0x%04x, type %d"
                     % (cert.offset, cert.length, cert.revision, cert.certificate_type))
    lines.append("file: %d bytes" % len(image.data))
    return "\n".join(lines)


def main(argv):
    if len(argv) != 2:
        print("usage: %s BOOT_IMAGE" % argv[0], file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        image = read_boot_image(f.read())
    print(describe(image))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
