"""The probe kernel's report, parsed from a serial log.

The probe writes "PROBE BEGIN", then one "PROBE <key>=<value>" line per item
and last "PROBE END ok" or "PROBE END fail <check> ...". Values are printable
ASCII with a backslash and every other byte written as \\xNN.
"""

import re
from dataclasses import dataclass, field

_ITEM = re.compile(r"^PROBE ([^=\s]+)=(.*)$")
_END = re.compile(r"^PROBE END (ok|fail)\b ?(.*)$")
_ESCAPE = re.compile(rb"\\x([0-9a-fA-F]{2})")


def unescape(value: str) -> bytes:
    """The bytes an escaped report value stands for."""
    return _ESCAPE.sub(lambda m: bytes([int(m.group(1), 16)]), value.encode("ascii", "replace"))


@dataclass
class ConfigTable:
    guid: str
    address: int
    name: str  # "" for tables the probe has no name for


@dataclass
class ProbeReport:
    items: dict = field(default_factory=dict)
    ended: bool = False
    ok: bool = False
    failed_checks: list = field(default_factory=list)

    def __contains__(self, key):
        return key in self.items

    def __getitem__(self, key):
        return self.items[key]

    def get(self, key, default=None):
        return self.items.get(key, default)

    def number(self, key) -> int:
        """A hexadecimal ("0x...") or decimal value."""
        return int(self.items[key], 0)

    def bytes_of(self, key) -> bytes:
        return unescape(self.items[key])

    def indexed(self, key) -> list:
        """The values of key.0, key.1, ... in order."""
        values = []
        while f"{key}.{len(values)}" in self.items:
            values.append(self.items[f"{key}.{len(values)}"])
        return values

    def config_tables(self) -> list:
        tables = []
        for value in self.indexed("config_table"):
            parts = value.split(" ")
            tables.append(ConfigTable(parts[0], int(parts[1], 16), parts[2] if len(parts) > 2 else ""))
        return tables

    def words(self, key) -> list:
        """A space-separated list value (node or property names)."""
        value = self.items.get(key, "")
        return value.split(" ") if value else []


def parse_report(log: str):
    """The last report in the log, or None when the probe never started.

    A report without its END line (the probe died on the way) is returned
    with ended False.
    """
    lines = log.splitlines()
    begins = [i for i, line in enumerate(lines) if line.strip() == "PROBE BEGIN"]
    if not begins:
        return None
    report = ProbeReport()
    for line in lines[begins[-1] + 1:]:
        line = line.rstrip()
        end = _END.match(line)
        if end:
            report.ended = True
            report.ok = end.group(1) == "ok"
            report.failed_checks = end.group(2).split() if end.group(1) == "fail" else []
            break
        item = _ITEM.match(line)
        if item:
            report.items[item.group(1)] = item.group(2)
    return report
