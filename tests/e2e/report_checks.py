"""What several end-to-end tests check in the probe's report and the serial
log: a complete report that passed its own checks, the firmware's device tree
carried over, the RAM-disk table, the event-log table, and the lines the stub
printed.

    class SomeTest(ProbeTestCase):
        def test_x(self):
            report = self.report_of(boot(...))
            self.assert_ramdisk(report, data)
"""

import random
import unittest
import zlib

EV_EVENT_TAG = 6
CRYPTO_AGILE = 2
SECURE_BOOT_OFF, SECURE_BOOT_ON = 2, 3

# The tagged event the stub logs for the load options: EventId, EventSize,
# then the description with its NUL.
LOAD_OPTIONS_TAG = (0x8F3B22ED).to_bytes(4, "little") + (26).to_bytes(4, "little") + b"LOADED_IMAGE::LoadOptions\0"
# The tagged event of the RAM disk: EventId 0x8F3B22EC, 13 bytes of data.
INITRD_TAGGED_EVENT = (0x8F3B22EC).to_bytes(4, "little") + (13).to_bytes(4, "little") + b"Halvo initrd\0"

# The /chosen properties in the order the stub sets them. libfdt puts each
# new property in front of the node's others, so a fresh /chosen lists them
# the other way round.
CHOSEN_SET_ORDER = ["bootargs", "halvo,uefi-system-table", "halvo,uefi-mmap-start", "halvo,uefi-mmap-size",
                    "halvo,uefi-mmap-desc-size", "halvo,uefi-mmap-desc-ver", "kaslr-seed", "secure-boot-mode"]

# Nodes of QEMU's virt machine that the firmware's tree holds.
FIRMWARE_TREE_NODES = ("cpus", "psci", "pl011@9000000", "memory@40000000")


def stub_lines(log):
    return [line for line in log.splitlines() if line.startswith("EFI stub: ")]


def ramdisk_bytes(size, seed):
    """Bytes that no simple pattern reproduces, the same for each seed."""
    return random.Random(seed).randbytes(size)


def seed_of(report):
    """The seed table's bytes, or None without a table."""
    if report["seed.table"] == "absent":
        return None
    seed = bytes.fromhex(report["seed.bytes"])
    assert len(seed) == report.number("seed.length")
    return seed


def log_events(report):
    """(pcr, type, data) of each crypto-agile event of the copied log."""
    events = []
    for value in report.indexed("event_log.event"):
        fields = dict(item.split("=", 1) for item in value.split(" "))
        events.append((int(fields["pcr"]), int(fields["type"], 0), bytes.fromhex(fields["data"])))
    return events


def final_events(report):
    """(pcr, type, data) of each event in the firmware's final-events table
    as the kernel found it."""
    events = []
    for value in report.indexed("final_event"):
        pcr, event_type, data = value.split(" ")
        events.append((int(pcr, 16), int(event_type, 16), bytes.fromhex(data)))
    return events


class ProbeTestCase(unittest.TestCase):
    def report_of(self, result):
        """The probe's complete report, all of whose own checks passed."""
        self.assertEqual(result.outcome, "powered-off", result.describe())
        report = result.report
        self.assertTrue(report is not None and report.ended, result.describe())
        self.assertTrue(report.ok, f"failed checks {report.failed_checks}; {result.describe()}")
        return report

    def assert_firmware_tree(self, report):
        """The kernel's tree is the firmware's: its nodes survive and its
        /chosen keeps QEMU's "stdout-path" beside the stub's properties."""
        nodes = report.words("root.nodes")
        for node in ("chosen",) + FIRMWARE_TREE_NODES:
            self.assertIn(node, nodes)
        self.assertEqual(report.number("dtb.mem_rsv_count"), 0)
        properties = report.words("chosen.properties")
        self.assertIn("stdout-path", properties)
        for name in CHOSEN_SET_ORDER[1:6] + ["secure-boot-mode"]:
            self.assertIn(name, properties)

    def assert_ramdisk(self, report, expected):
        """The RAM-disk table points at exactly these bytes, in loader data."""
        self.assertNotEqual(report["initrd.table"], "absent")
        self.assertEqual(report.number("initrd.length"), len(expected))
        self.assertEqual(report.number("initrd.crc32"), zlib.crc32(expected))
        self.assertEqual(report.number("initrd.address") % 0x10000, 0)
        self.assertEqual(report["initrd.memory"], "loader-data")

    def assert_event_log(self, report):
        """A crypto-agile log copy that holds the load options' tagged event
        in PCR 9 and ends in three zero bytes. Returns how many of the
        firmware's final events (as the kernel finds them) the copy counted:
        always a prefix of them."""
        self.assertNotEqual(report["event_log.table"], "absent")
        self.assertEqual(report.number("event_log.format"), CRYPTO_AGILE)
        self.assertEqual(report["event_log.zero_bytes_after_log"], "yes")
        self.assertEqual(report["event_log.spec_id_header"], "yes")
        self.assertEqual(report["event_log.walk_ends_at_length"], "yes")
        events = log_events(report)
        self.assertEqual(len(events), report.number("event_log.events"))
        self.assertIn((9, EV_EVENT_TAG, LOAD_OPTIONS_TAG), events)

        sizes = [int(size) for size in report["final_events.sizes"].split(",") if size]
        self.assertEqual(len(sizes), report.number("final_events.number"))
        prefix_lengths = [sum(sizes[:count]) for count in range(len(sizes) + 1)]
        counted = report.number("event_log.final_events_length")
        self.assertIn(counted, prefix_lengths)
        return prefix_lengths.index(counted)
