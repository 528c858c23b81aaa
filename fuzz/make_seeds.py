#!/usr/bin/env python3
"""Writes the seed inputs of fuzz/corpus/<target>/seed-*: typical and edge
inputs in each target's input format (see the head of each fuzz/<target>.cpp).
Run it again after changing a format; the regression inputs (other names in
the same folders) are kept by hand. Needs dtc (device-tree-compiler)."""

import pathlib
import struct
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE / "corpus"


def write(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"seed-{name}").write_bytes(data)


def utf16(text):
    return text.encode("utf-16-le", "surrogatepass")


def option_scanner():
    lines = {
        "plain": b"console=ttyAMA0 root=/dev/vda quiet noinitrd",
        "efi-list": b"efi=novamap,debug,nosoftreserve efi=nochunk, efi=,disable_early_pci_dma",
        "video": b"video=efifb:mode=0x10,1024x768-bgr,800x600-32,auto,list video=efifb:,,640x480-rgb",
        "quoted": b'"nokaslr" efi="nochunk,no_disable_early_pci_dma" a="b c"d =x "e f"=g --=1 nokaslr',
        "end-of-scan": b"quiet -- nokaslr efi=debug",
        "lone-quote": b'video=efifb:auto "',
        "blanks": b"\t\x0b\x0c\r nokaslr\xa0quiet \xc3\xa0 efi=debug",
        "long": b"x=" + b"y" * 2040 + b" nokaslr quiet",
    }
    for name, line in lines.items():
        write("option_scanner", name, line)


def cmdline_convert():
    tpm = b"\x01"
    cases = {
        "plain": tpm + utf16("console=ttyAMA0 nokaslr video=efifb:auto\0"),
        "line-feed": tpm + utf16("quiet\nnokaslr initrd=\\a.img\0"),
        "wide": b"\x00" + utf16("r\u00e9sum\u00e9 \u20ac \U0001f600 \ud800x \udc00 \ud800"),
        "odd-size": b"\x00" + utf16("efi=debug") + b"\x41",
        "quoted-long": b"\x00" + utf16('a="' + "b " * 1030 + '" c d'),
        "too-long": tpm + utf16(("word " * 420) + "tail\0"),
        "no-blank": b"\x00" + utf16("x" * 2100),
        "null-options": b"\x02" + utf16("nokaslr\0"),
        "pool-fault": b"\x05" + utf16("nokaslr\0"),
        "scan-fault": b"\x08" + utf16("quiet\0"),
        "empty": b"\x00",
    }
    for name, data in cases.items():
        write("cmdline_convert", name, data)


def dtb(source):
    return subprocess.run(["dtc", "-I", "dts", "-O", "dtb", "-q"], input=source.encode(), check=True,
                          capture_output=True).stdout


VIRT = """/dts-v1/;
%s
/ {
    #address-cells = <2>;
    #size-cells = <2>;
    compatible = "linux,dummy-virt";
    memory@40000000 { device_type = "memory"; reg = <0 0x40000000 0 0x40000000>; };
    cpus { #address-cells = <1>; #size-cells = <0>; cpu@0 { device_type = "cpu"; reg = <0>; }; };
    pl011@9000000 { compatible = "arm,pl011", "arm,primecell"; reg = <0 0x9000000 0 0x1000>; };
    %s
};
"""


def devicetree():
    def case(control, cmdline, blob):
        return bytes([control, len(cmdline)]) + cmdline + blob

    chosen = 'chosen { stdout-path = "/pl011@9000000"; bootargs = "from firmware"; kaslr-seed = /bits/ 64 <1>; };'
    full = dtb(VIRT % ("/memreserve/ 0x48000000 0x10000;\n/memreserve/ 0x49000000 0x1000;", chosen))
    write("devicetree", "virt", case(0x02, b"console=ttyAMA0 nokaslr", full))
    write("devicetree", "virt-nokaslr", case(0x05, b"", full))
    write("devicetree", "no-chosen", case(0x08, b"quiet", dtb(VIRT % ("", ""))))
    write("devicetree", "chosen-unit", case(0x0A, b"x", dtb(VIRT % ("", "chosen@0 { };"))))
    write("devicetree", "empty-tree", case(0x12, b"console=ttyAMA0", b""))
    write("devicetree", "bad-magic", case(0x00, b"", b"\xd0\x0d\xfe\xee" + full[4:]))
    # A version 16 tree: no struct size in the header.
    v16 = bytearray(full)
    struct.pack_into(">II", v16, 20, 16, 16)
    write("devicetree", "version-16", case(0x02, b"a", bytes(v16)))


def packer():
    def case(args, kernel):
        return "\n".join(args).encode() + b"\0" + kernel

    code = bytes(range(256)) * 16
    write("packer", "small", case(["--code-size", "0x1000", "kernel.img", "out.efi"], code + b"\0" * 3000))
    write("packer", "all-options", case(["--code-size", "4096", "--kit", "kit", "--cross-prefix", "x-", "--elf",
                                         "e.elf", "--map", "m.map", "k", "o"], b"\x1f\x8b\x08" * 700))
    write("packer", "one-byte", case(["--code-size", "0x1000", "k", "o"], b"\x00"))
    write("packer", "bad-args", case(["--code-size", "0x1001", "--bogus", "k"], b"abc"))
    write("packer", "code-too-large", case(["--code-size", "0x20000", "k", "o"], b"\x90" * 5000))


def initrd_option():
    second = "PciRoot(0x0)/Pci(0x6,0x0)/HD(1,MBR,0x12345678,0x800,0x1F800)"
    cases = {
        "boot-volume": b"\x00" + utf16("console=ttyAMA0 initrd=\\a.img initrd=/d/b quiet\0"),
        "device-path": b"\x03" + utf16("initrd=" + second + "/c initrd=a.img\0"),
        "chunked": b"\x04" + utf16(" initrd=initrd=d\\b\ninitrd=a.img"),
        "missing": b"\x01" + utf16("initrd=\\nothing initrd=\0"),
        "unknown-volume": b"\x01" + utf16("initrd=PciRoot(0x0)/Pci(0x9,0x0)/x initrd=VenHw(1)/y\0"),
        "none": b"\x00" + utf16("noinitrd\0"),
    }
    for name, data in cases.items():
        write("initrd_option", name, data)


def event_log():
    def u16(v):
        return struct.pack("<H", v)

    def u32(v):
        return struct.pack("<I", v)

    def pcr_event(pcr, kind, data, digest=b"\x5a" * 20):
        return u32(pcr) + u32(kind) + digest + u32(len(data)) + data

    def spec_id(algorithms):
        data = b"Spec ID Event03\0" + u32(0) + bytes([0, 2, 2, 2]) + u32(len(algorithms))
        data += b"".join(u16(a) + u16(size) for a, size in algorithms) + b"\0"
        return pcr_event(0, 3, data, bytes(20))

    sha1, sha256, sha384 = 0x0004, 0x000B, 0x000C
    header = spec_id([(sha1, 20), (sha256, 32)])

    def agile(pcr, kind, digests, data):
        out = u32(pcr) + u32(kind) + u32(len(digests))
        out += b"".join(u16(a) + bytes([0x11 + i]) * size for i, (a, size) in enumerate(digests))
        return out + u32(len(data)) + data

    def event(pcr=9, data=b"0123456789"):
        return agile(pcr, 6, [(sha256, 32), (sha1, 20)], data)

    # control: 0x01 crypto-agile, 0x02 last by index, 0x04 by offset, 0x06 before the first,
    # 0x08 a final-events table, 0x10 AllocatePool fails, 0x20 InstallConfigurationTable fails
    def case(control, where, number_of_events, log, events=b""):
        return bytes([control]) + u32(where) + struct.pack("<Q", number_of_events) + u32(len(log)) + log + events

    agile_log = header + event(0) + event(4, b"x" * 40) + event(7, b"")
    final_events = event(1) + event(2) + agile(3, 5, [(sha1, 20), (sha256, 32)], b"abcdefghij" * 3)
    tcg12 = pcr_event(0, 8, b"\1" * 5) + pcr_event(4, 1, b"\2" * 10) + pcr_event(5, 0x80000001, b"\3" * 30)
    cases = {
        "agile": case(0x0B, 3, 3, agile_log, final_events),
        "agile-by-offset": case(0x0D, len(header) + 82, 3, agile_log, final_events),
        "agile-header-alone": case(0x03, 0, 0, header),
        "tcg12": case(0x02, 2, 0, tcg12),
        "tcg12-by-offset": case(0x04, len(tcg12) - 62, 0, tcg12),
        "empty-log": case(0x09, 0, 3, header, final_events),
        "before-first": case(0x07, 15, 0, agile_log),
        "no-memory": case(0x1B, 3, 3, agile_log, final_events),
        "install-fails": case(0x2B, 3, 3, agile_log, final_events),
        # An algorithm the header does not list, in the last and the second final event.
        "unlisted-algorithm": case(0x0B, 2, 3, header + event(0) + agile(9, 6, [(sha1, 20), (sha384, 48)], b"z"),
                                   event(1) + agile(2, 6, [(sha384, 48), (sha1, 20)], b"") + event(3)),
        "type-and-size-zero": case(0x0B, 1, 1, header + agile(9, 0, [(sha1, 20), (sha256, 32)], b""),
                                   agile(9, 0, [(sha1, 20), (sha256, 32)], b"")),
        "count-differs": case(0x0B, 1, 2, header + agile(9, 6, [(sha1, 20)], b"a"), event() + agile(9, 6, [], b"")),
        "broken-signature": case(0x0B, 1, 1, header.replace(b"Event03", b"Event02") + event(), event()),
        "twice-listed": case(0x0B, 1, 1, spec_id([(sha1, 20), (sha1, 32), (sha256, 32)]) +
                             agile(9, 6, [(sha1, 20), (sha1, 20), (sha256, 32)], b"q"), b""),
        "long-digest": case(0x0B, 1, 1, spec_id([(sha1, 20), (0x0099, 100)]) + agile(9, 6, [(sha1, 20), (0x0099, 100)],
                                                                                      b"q"), b""),
        # NumberOfEvents with its low half negative, and beyond 32 bits.
        "count-negative": case(0x09, 0, 0x80000000, header, final_events),
        "count-wide": case(0x09, 0, (1 << 32) + 2, header, final_events),
    }
    for name, data in cases.items():
        write("event_log", name, data)


def main():
    option_scanner()
    cmdline_convert()
    devicetree()
    packer()
    initrd_option()
    event_log()
    return 0


if __name__ == "__main__":
    sys.exit(main())
