"""One boot with everything the firmware can offer at once: a signed image
under Secure Boot, a random-number device, a TPM, a RAM disk from QEMU's
-initrd, a ramfb display asked for its largest mode, and the firmware's own
device tree (no ACPI). The probe kernel reports every table and the tree in
one report, and a screendump shows what it painted from the screen table."""

import os
import tempfile
import unittest

import e2e_config
import image_tools
from qemu_boot import RAMFB_ARGS, BootOptions, boot, screendump_at_probe_wait
from qmp import read_ppm
from report_checks import (EV_EVENT_TAG, INITRD_TAGGED_EVENT, SECURE_BOOT_ON, final_events, ramdisk_bytes, seed_of,
                           stub_lines)
from screen_checks import EFI_ACPI_RECLAIM_MEMORY, ScreenTestCase

BOOT_SECONDS = 60
MIB = 1024 * 1024
RAMDISK_SIZE = 3 * MIB + 4321

EFI_LOADER_CODE, EFI_LOADER_DATA = 1, 2
RNG_SEED_BYTES = 32
RESERVATION_HEAD_BYTES = 16

APPEND = "console=ttyAMA0 efi=debug video=efifb:auto probe.wait=screen"
# The firmware adds the RAM disk's option to the load options it hands over.
EXPECTED_BOOTARGS = APPEND + " initrd=initrd"

# Every table the kernel should find, by the probe's names for them.
EXPECTED_TABLES = ["halvo-memory-map", "halvo-reservation", "halvo-seed", "halvo-event-log", "halvo-screen",
                   "halvo-initrd", "dtb", "tcg2-final-events"]

EXPECTED_STUB_LINES = [
    "EFI stub: UEFI Secure Boot is enabled.",
    "EFI stub: Loaded initrd from HALVO_EFI_INITRD_MEDIA_GUID device path",
    "EFI stub: Measured initrd data into PCR 9",
    "EFI stub: Using DTB from configuration table",
    "EFI stub: Exiting boot services...",
]


class EverythingTest(ScreenTestCase):
    def test_signed_image_with_every_device(self):
        with tempfile.TemporaryDirectory(prefix="halvo-e2e-") as scratch:
            image = image_tools.signed_copy(e2e_config.probe_image(), scratch)
            ramdisk = ramdisk_bytes(RAMDISK_SIZE, RAMDISK_SIZE)
            ramdisk_path = os.path.join(scratch, "ramdisk.img")
            with open(ramdisk_path, "wb") as f:
                f.write(ramdisk)
            picture = os.path.join(scratch, "screen.ppm")
            # QEMU's own "kaslr-seed" and "rng-seed" kept out of the
            # firmware's tree: the seed the kernel finds is then the stub's.
            extra_args = RAMFB_ARGS + ["-machine", "dtb-randomness=off"]
            result = boot(BootOptions(image=image, append=APPEND, acpi=False, rng=True, secure_boot=True, tpm=True,
                                      initrd=ramdisk_path, extra_args=extra_args,
                                      inputs=screendump_at_probe_wait(picture), timeout=BOOT_SECONDS))
            report = self.report_of(result)
            self.assertEqual(result.screendumps, [picture], result.describe())
            screen = read_ppm(picture)

        lines = stub_lines(result.image_log)
        for line in EXPECTED_STUB_LINES:
            self.assertIn(line, lines, result.describe())
        self.assertEqual([line for line in lines if "ERROR" in line or "WARNING" in line], [], result.describe())

        with self.subTest("tables"):
            names = [t.name for t in report.config_tables()]
            for name in EXPECTED_TABLES:
                self.assertEqual(names.count(name), 1, f"{name} in {names}")

        with self.subTest("device tree"):
            self.assert_firmware_tree(report)
            self.assertNotIn("rng-seed", report.words("chosen.properties"))
            self.assertEqual(report.bytes_of("chosen.bootargs"), EXPECTED_BOOTARGS.encode())
            self.assertEqual(report.number("chosen.secure-boot-mode"), SECURE_BOOT_ON)
            self.assertRegex(report["chosen.kaslr-seed"], r"^[0-9a-f]{16}$")
            self.assertNotEqual(report["chosen.kaslr-seed"], "0" * 16)

        with self.subTest("memory map and reservation"):
            self.assertEqual(report["mmap"], "ok")
            self.assertEqual(report["mmap.table_matches_chosen"], "yes")
            self.assertEqual(report["mmap.runtime_virtual"], "remapped")
            self.assertEqual(report.number("mmap.record_type"), EFI_ACPI_RECLAIM_MEMORY)
            self.assertEqual(report.number("mmap.image_type"), EFI_LOADER_CODE)
            self.assertEqual(report.number("mmap.dtb_type"), EFI_LOADER_DATA)
            self.assertEqual(report.number("image.address") % 0x10000, 0)
            self.assertEqual(report.number("reservation.memory_type"), EFI_LOADER_DATA)
            self.assertEqual(bytes.fromhex(report["reservation.bytes"]), bytes(RESERVATION_HEAD_BYTES))

        with self.subTest("seed"):
            seed = seed_of(report)
            self.assertIsNotNone(seed)
            self.assertEqual(len(seed), RNG_SEED_BYTES)
            self.assertNotEqual(seed, bytes(RNG_SEED_BYTES))
            self.assertEqual(report.number("seed.memory_type"), EFI_ACPI_RECLAIM_MEMORY)

        with self.subTest("event log and final events"):
            counted = self.assert_event_log(report)
            self.assertEqual(report.number("event_log.memory_type"), EFI_ACPI_RECLAIM_MEMORY)
            # The RAM disk is measured after the log was copied: its event is
            # among the final events, beyond those the copy counted.
            events = final_events(report)
            tagged = [index for index, event in enumerate(events) if event == (9, EV_EVENT_TAG, INITRD_TAGGED_EVENT)]
            self.assertEqual(len(tagged), 1, events)
            self.assertGreaterEqual(tagged[0], counted)

        with self.subTest("RAM disk"):
            self.assert_ramdisk(report, ramdisk)

        with self.subTest("screen"):
            self.assert_described(report, 1024, 768)
            self.assert_quadrants(screen, 1024, 768)


if __name__ == "__main__":
    unittest.main()
