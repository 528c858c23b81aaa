"""The probe kernel on its own: QEMU starts it bare, with a hand-made
hand-over in place of the stub's. The probe's checks must pass on a correct
hand-over and name the fault in a broken one; otherwise an "ok" from it in
the boots through the stub would prove nothing."""

import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

import e2e_config
from fake_handover import MEMORY_MAP_TABLE_GUID, RECORD, SYSTEM_TABLE, FakeHandover
from qemu_boot import BootOptions, boot

BOOT_SECONDS = 60


def boot_bare(handover=None, append=None):
    with tempfile.TemporaryDirectory(prefix="halvo-bare-") as scratch:
        extra = handover.qemu_args(scratch) if handover else []
        options = BootOptions(image=e2e_config.probe_kernel(), uefi=False, append=append, extra_args=extra,
                              timeout=BOOT_SECONDS)
        return boot(options)


def boot_bare_each(handovers):
    with ThreadPoolExecutor(len(handovers)) as pool:
        return list(pool.map(boot_bare, handovers))


class ProbeBareTest(unittest.TestCase):
    def report_of(self, result):
        self.assertEqual(result.outcome, "powered-off", result.describe())
        self.assertIsNotNone(result.report, result.describe())
        self.assertTrue(result.report.ended, result.describe())
        return result.report

    def test_correct_handover_passes_every_check(self):
        report = self.report_of(boot_bare(FakeHandover(), append='root=/dev/vda "a b" \\ \u00e9'))
        self.assertTrue(report.ok, report.failed_checks)

        self.assertEqual(report.bytes_of("chosen.bootargs"), 'root=/dev/vda "a b" \\ \u00e9'.encode())
        self.assertEqual(report.number("chosen.halvo,uefi-system-table"), SYSTEM_TABLE)
        self.assertEqual(report.number("chosen.secure-boot-mode"), 2)
        self.assertEqual(report["chosen.kaslr-seed"], "absent")
        self.assertIn("firmware-node@1000", report.words("root.nodes"))
        self.assertEqual(report.number("root.#address-cells"), 2)
        self.assertEqual(report.number("dtb.mem_rsv_count"), 0)
        self.assertEqual(report["filler"], "ok")
        self.assertEqual(report["zero"], "ok")

        self.assertEqual(report.number("mmap.record"), RECORD)
        self.assertEqual(report.number("mmap.descriptors"), 6)
        self.assertEqual(report["mmap.runtime_virtual"], "remapped")
        self.assertEqual(report.number("mmap.runtime_count"), 2)
        self.assertEqual(report.number("mmap.record_type"), 9)
        self.assertEqual(report["mmap.image_covered"], "yes")
        # The configuration-table pointer was virtual and had to be turned back.
        self.assertEqual(report.number("systab.config_tables_pointer"), 0x20000100)
        tables = report.config_tables()
        self.assertEqual([t.guid for t in tables][0], MEMORY_MAP_TABLE_GUID)
        self.assertEqual(tables[0].address, RECORD)
        self.assertEqual(tables[0].name, "halvo-memory-map")

    def test_runtime_virtual_addresses_are_classified(self):
        relations = ["identity", "invalid"]
        results = boot_bare_each([FakeHandover(runtime_virtual=relation) for relation in relations])
        for relation, result in zip(relations, results):
            with self.subTest(relation=relation):
                report = self.report_of(result)
                self.assertTrue(report.ok, report.failed_checks)
                self.assertEqual(report["mmap.runtime_virtual"], relation)

    def test_each_fault_fails_its_check(self):
        # Without a usable memory map the probe cannot turn the firmware's
        # virtual table pointer back, so the memory-map table goes unfound too.
        unusable_map = ["memory_map", "memory_map_table"]
        cases = [
            (unusable_map, FakeHandover(chosen_desc_size=40)),
            (unusable_map, FakeHandover(placeholders_left=True)),
            (["memory_map_table"], FakeHandover(table_elsewhere=True)),
            (["image_memory"], FakeHandover(image_memory_type=7)),
            (["system_table"], FakeHandover(system_table_signature=0x1234)),
            (["mem_rsv"], FakeHandover(reservation=True)),
        ]
        results = boot_bare_each([handover for _, handover in cases])
        for (checks, handover), result in zip(cases, results):
            with self.subTest(checks=checks, handover=handover):
                report = self.report_of(result)
                self.assertFalse(report.ok)
                self.assertEqual(report.failed_checks, checks)

    def test_without_halvo_properties_chosen_fails(self):
        # QEMU's own tree: no /chosen properties from the stub.
        report = self.report_of(boot_bare())
        self.assertEqual(report.failed_checks, ["chosen"])
        self.assertEqual(report["chosen.halvo,uefi-system-table"], "absent")
        self.assertEqual(report["filler"], "ok")


if __name__ == "__main__":
    unittest.main()
