"""What the image tests share: the build's settings (from the environment
that ctest sets), the boot image reader, and readers of the linked ELF
(symbols through nm, input sections through the linker map)."""
import os
import re
import subprocess
import sys
from dataclasses import dataclass

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "image"))

import boot_image_reader  # noqa: E402  (the path is set just above)


def setting(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError("%s is not set: run the image tests through ctest" % name)
    return value


def cross_tool(tool):
    return setting("HALVO_CROSS_PREFIX") + tool


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, **kwargs)


@dataclass
class Symbol:
    address: int
    size: int
    kind: str


def elf_symbols(elf):
    """name -> Symbol, from nm (sizes where nm knows them, else 0)."""
    out = run([cross_tool("nm"), "-S", elf], check=True).stdout
    symbols = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4:
            symbols[parts[3]] = Symbol(int(parts[0], 16), int(parts[1], 16), parts[2])
        elif len(parts) == 3:
            symbols[parts[2]] = Symbol(int(parts[0], 16), 0, parts[1])
    return symbols


@dataclass
class InputSection:
    name: str
    address: int
    size: int
    origin: str


def map_input_sections(map_path, output_section):
    """The input sections placed in one output section, in address order,
    as the linker map lists them (empty ones included)."""
    lines = read_file(map_path).decode().splitlines()
    start = None
    for i, line in enumerate(lines):
        if re.match(r"^%s\s+0x" % re.escape(output_section), line):
            start = i + 1
            break
    if start is None:
        raise AssertionError("no output section %s in %s" % (output_section, map_path))
    sections = []
    pending = None
    entry = re.compile(r"^ (\.\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
    for line in lines[start:]:
        if re.match(r"^\S", line):  # the next output section
            break
        if re.match(r"^ \.\S+$", line):  # a long name; its numbers follow on the next line
            pending = line.strip()
            continue
        m = entry.match(line)
        if m and (m.group(1) or pending):
            sections.append(InputSection(m.group(1) or pending, int(m.group(2), 16), int(m.group(3), 16),
                                         m.group(4)))
        pending = None
    return sections
