#!/usr/bin/env python3
"""Prints the stub's code and read-only data per subsystem, read from the
GNU ld map of a boot image link.

Every input section that the link placed in .text counts, except the payload:
code (.text*) and read-only data (.rodata*) of each object, attributed by the
object's source folder (stub/<folder>), or by its archive for zlib and libfdt.
After link-time optimisation the code comes from the optimiser's own object;
each of its sections (one per function or datum) is then attributed through
the symbol it is named after, looked up in the archives' symbol tables (code
inlined into another function counts for that function). Alignment padding
and whatever cannot be attributed goes to "other". The total is the whole
stretch of .text that is not payload or trailing zeros.

  stub_size.py [--source-dir DIR] [--aim BYTES] [--json]
               [--readelf TOOL --archive LIB.a ...] [--separate MAP] MAP
"""
import argparse
import json
import os
import re
import subprocess
import sys
from dataclasses import dataclass

SUBSYSTEMS = ["firmware", "boot", "cmdline", "handover", "tables", "initrd", "video", "uefi/arch", "zlib", "libfdt",
              "other"]
STUB_FOLDERS = ["firmware", "boot", "cmdline", "handover", "tables", "initrd", "video"]
ARCH_FOLDER = os.path.join("arch", "aarch64")
LIBRARIES = {"libhalvo_zlib.a": "zlib", "libhalvo_libfdt.a": "libfdt"}


@dataclass
class Placed:
    section: str   # input section name, e.g. .text.efi_log
    size: int
    origin: str    # what the map names after the size: an object, an archive member, or nothing for *fill*


def placed_in_text(map_text):
    """The input sections and fills of the output section .text, in order."""
    lines = map_text.splitlines()
    try:
        start = next(i for i, line in enumerate(lines) if re.match(r"^\.text\s+0x", line)) + 1
    except StopIteration:
        raise ValueError("the map has no output section .text")
    entry = re.compile(r"^ (\.\S+|\*fill\*)?\s+0x[0-9a-f]+\s+0x([0-9a-f]+)(?:\s+(\S.*))?$")
    placed = []
    pending = None
    for line in lines[start:]:
        if re.match(r"^\S", line):  # the next output section
            break
        if re.match(r"^ \.\S+$", line):  # a long section name: its numbers follow on the next line
            pending = line.strip()
            continue
        m = entry.match(line)
        name = (m.group(1) or pending) if m else None
        pending = None
        if not name:
            continue  # symbols, assignments and patterns
        placed.append(Placed(name, int(m.group(2), 16), m.group(3) or ""))
    while placed and placed[-1].section == "*fill*":
        placed.pop()  # the zeros that round .text up to its alignment
    return placed


def source_folders(source_dir):
    """Object base name (e.g. entry.cpp) -> subsystem, from the stub's folders.
    A name found in two folders maps to None and counts as "other"."""
    folders = {}
    candidates = [(f, os.path.join(source_dir, "stub", f)) for f in STUB_FOLDERS]
    candidates.append(("uefi/arch", os.path.join(source_dir, "stub", ARCH_FOLDER)))
    for subsystem, path in candidates:
        if not os.path.isdir(path):
            continue
        for name in os.listdir(path):
            if name.endswith((".cpp", ".c", ".S")):
                folders[name] = None if name in folders and folders[name] != subsystem else subsystem
    return folders


def subsystem_of(origin, folders):
    member = re.match(r"^(?:.*/)?([^/()]+)\(([^()]+)\)$", origin)
    if member:
        archive, obj = member.groups()
        if archive in LIBRARIES:
            return LIBRARIES[archive]
        source = re.sub(r"\.(o|obj)$", "", obj)
        return folders.get(source) or "other"
    return "other"


def archive_symbols(readelf, archives, folders):
    """Symbol name -> subsystem, from the defined symbols of every archive
    member (static ones included). A name defined under two subsystems keeps
    the first."""
    symbols = {}
    for archive in archives:
        out = subprocess.run([readelf, "-sW", archive], capture_output=True, text=True, check=True).stdout
        subsystem = "other"
        for line in out.splitlines():
            member = re.match(r"^File: (.*\))$", line)
            if member:
                subsystem = subsystem_of(member.group(1), folders)
                continue
            fields = line.split()
            # Num: Value Size Type Bind Vis Ndx Name
            if len(fields) == 8 and fields[0].endswith(":") and fields[3] in ("FUNC", "OBJECT") \
                    and fields[6] != "UND":
                symbols.setdefault(fields[7], subsystem)
    return symbols


def symbol_of_section(section):
    """The symbol an input section is named after (.text.NAME, .rodata.NAME,
    .rodata.NAME.str1.1), without the optimiser's suffixes."""
    name = re.sub(r"^\.(text|rodata|data\.rel\.ro)\.", "", section)
    name = re.sub(r"\.str\d+\.\d+$", "", name)
    while True:
        shorter = re.sub(r"\.(lto_priv|part|isra|constprop|cold|localalias)(\.\d+)?$", "", name)
        if shorter == name:
            return name
        name = shorter


def kind_of(section):
    if section.startswith(".text"):
        return "code"
    if section.startswith(".rodata"):
        return "rodata"
    return None


def tally(placed, folders, symbols=None):
    """{subsystem: {"code": n, "rodata": n}}; fills and foreign sections go to other's code
    or rodata as they lie (before the payload: code; after: read-only data). The second
    result tells whether any section was attributed through its symbol."""
    sizes = {s: {"code": 0, "rodata": 0} for s in SUBSYSTEMS}
    after_payload = False
    by_symbol = False
    for p in placed:
        if p.section.startswith(".payload"):
            after_payload = True
            continue
        kind = kind_of(p.section) or ("rodata" if after_payload else "code")
        subsystem = "other" if p.section == "*fill*" else subsystem_of(p.origin, folders)
        if subsystem == "other" and symbols and p.section != "*fill*":
            subsystem = symbols.get(symbol_of_section(p.section), "other")
            by_symbol = by_symbol or subsystem != "other"
        sizes[subsystem][kind] += p.size
    return sizes, by_symbol


def report(sizes, aim, symbols_used=False, separate=None):
    """The table; with separate (the same stub linked without link-time
    optimisation), that link's exact split first and the image's total per
    subsystem in a last column."""
    def total_of(v):
        return v["code"] + v["rodata"]

    exact = separate or sizes
    lines = ["Halvo stub: code and read-only data per subsystem, in bytes"]
    header = "  %-10s %7s %7s %7s" % ("", "code", "rodata", "total")
    if separate:
        lines.append("  (code, rodata, total: each file optimised on its own; LTO: the image as linked, where code")
        lines.append("   inlined into a function counts for that function's subsystem)")
        header += " %7s" % "LTO"
    lines.append(header)
    for name in SUBSYSTEMS + ["total"]:
        if name == "total":
            v = {k: sum(x[k] for x in exact.values()) for k in ("code", "rodata")}
            image = sum(total_of(x) for x in sizes.values())
        else:
            v, image = exact[name], total_of(sizes[name])
        line = "  %-10s %7d %7d %7d" % (name, v["code"], v["rodata"], total_of(v))
        if separate:
            line += " %7d" % image
        lines.append(line)
    image_total = sum(total_of(x) for x in sizes.values())
    lines.append("  the image: %d bytes (%.1f KiB; aim under %d KiB)" % (image_total, image_total / 1024, aim // 1024))
    if symbols_used and not separate:
        lines.append("  (link-time optimised: code inlined into a function counts for that function's subsystem)")
    if image_total >= aim:
        lines.append("WARNING: the stub's code and read-only data exceed the aim of %d KiB" % (aim // 1024))
    return "\n".join(lines)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("map")
    parser.add_argument("--source-dir", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--aim", type=int, default=40 * 1024)
    parser.add_argument("--json", action="store_true", help="print the figures as JSON")
    parser.add_argument("--readelf", help="readelf for the archives' symbol tables")
    parser.add_argument("--archive", action="append", default=[], help="an archive linked into the image")
    parser.add_argument("--separate", help="map of the same stub linked without link-time optimisation")
    args = parser.parse_args(argv)
    folders = source_folders(args.source_dir)
    symbols = archive_symbols(args.readelf, args.archive, folders) if args.readelf and args.archive else None
    with open(args.map) as f:
        sizes, by_symbol = tally(placed_in_text(f.read()), folders, symbols)
    separate = None
    if args.separate:
        with open(args.separate) as f:
            separate = tally(placed_in_text(f.read()), folders, symbols)[0]
    if args.json:
        print(json.dumps(sizes, indent=1))
    else:
        print(report(sizes, args.aim, by_symbol, separate))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
