"""The initial RAM disk on the real firmware: from its LoadFile2 provider
(QEMU's -initrd), switched off by "noinitrd", measured into PCR 9 with a
TPM, and from "initrd=" files on FAT volumes when the UEFI Shell starts the
image. The probe kernel reports the RAM-disk table and a CRC-32 of the bytes
it points at, which is compared with the files."""

import os
import tempfile
import unittest

import e2e_config
from fat_disk import make_disk
from qemu_boot import BootOptions, boot
from report_checks import EV_EVENT_TAG, INITRD_TAGGED_EVENT, ProbeTestCase, final_events, ramdisk_bytes, stub_lines

BOOT_SECONDS = 90
MIB = 1024 * 1024
EVENT_LOG_TABLE_GUID = "b7799cb0-eca2-4943-9667-1fae07b747fa"


class ProviderTest(ProbeTestCase):
    """QEMU's -initrd: the firmware's LoadFile2 provider on the vendor media path."""

    def boot_with_ramdisk(self, size, append, **options):
        with tempfile.TemporaryDirectory(prefix="halvo-e2e-") as scratch:
            path = os.path.join(scratch, "ramdisk.img")
            data = ramdisk_bytes(size, size)
            with open(path, "wb") as f:
                f.write(data)
            result = boot(BootOptions(image=e2e_config.probe_image(), append=append, initrd=path,
                                      timeout=BOOT_SECONDS, **options))
        return data, result

    def test_provider_ramdisk_reaches_the_kernel(self):
        data, result = self.boot_with_ramdisk(24 * MIB + 12345, "console=ttyAMA0 efi=debug")
        report = self.report_of(result)
        self.assert_ramdisk(report, data)
        self.assertIn("EFI stub: Loaded initrd from HALVO_EFI_INITRD_MEDIA_GUID device path", stub_lines(result.log))

    def test_noinitrd_leaves_no_table(self):
        _, result = self.boot_with_ramdisk(MIB, "console=ttyAMA0 efi=debug noinitrd")
        report = self.report_of(result)
        self.assertEqual(report["initrd.table"], "absent")
        self.assertFalse([line for line in stub_lines(result.log) if "initrd" in line], result.describe())

    def test_ramdisk_is_measured_into_pcr_9(self):
        _, result = self.boot_with_ramdisk(3 * MIB + 1, "console=ttyAMA0 efi=debug", tpm=True)
        report = self.report_of(result)
        self.assertIn("EFI stub: Measured initrd data into PCR 9", stub_lines(result.log))
        # The firmware puts an event into its final-events table only once its
        # log has been handed out, which the stub's event-log step does before
        # the RAM disk is measured.
        if EVENT_LOG_TABLE_GUID not in [t.guid for t in report.config_tables()]:
            self.skipTest("no event-log table: the firmware's log was never handed out")
        tagged = [e for e in final_events(report) if e == (9, EV_EVENT_TAG, INITRD_TAGGED_EVENT)]
        self.assertEqual(len(tagged), 1, result.describe())


class OptionFilesTest(ProbeTestCase):
    """The UEFI Shell starts the image from a FAT disk with "initrd=" options."""

    def test_files_from_both_volumes_lie_back_to_back(self):
        a = ramdisk_bytes(100000, 1)  # crosses the first 64 KiB boundary
        b = ramdisk_bytes(5 * MIB + 3, 2)
        c = ramdisk_bytes(70001, 3)
        with tempfile.TemporaryDirectory(prefix="halvo-e2e-") as scratch:
            second = make_disk(scratch, {"c.img": c}, name="second.img", size_mib=16, mbr_signature=0x0BADCAFE,
                               slot=0xA)
            options = f"initrd=\\a.img initrd=dir/sub/b.img initrd={second.file_path('c.img')}"
            first = make_disk(scratch, {"halvo.efi": e2e_config.probe_image_bytes(), "a.img": a, "dir/sub/b.img": b},
                              f"fs0:\\halvo.efi console=ttyAMA0 efi=debug {options}\nreset -s\n")
            result = boot(BootOptions(disks=[first, second], timeout=BOOT_SECONDS))
        report = self.report_of(result)
        self.assert_ramdisk(report, a + b + c)
        self.assertIn("EFI stub: Loaded initrd from command line option", stub_lines(result.log))

    def test_missing_file_boots_without_ramdisk(self):
        with tempfile.TemporaryDirectory(prefix="halvo-e2e-") as scratch:
            first = make_disk(scratch, {"halvo.efi": e2e_config.probe_image_bytes(), "a.img": b"a"},
                              "fs0:\\halvo.efi console=ttyAMA0 initrd=\\a.img initrd=\\missing.img\nreset -s\n")
            result = boot(BootOptions(disks=[first], timeout=BOOT_SECONDS))
        report = self.report_of(result)
        self.assertEqual(report["initrd.table"], "absent")
        self.assertEqual([line for line in stub_lines(result.log) if "ERROR" in line],
                         ["EFI stub: ERROR: Failed to open file: missing.img",
                          "EFI stub: ERROR: Failed to load initrd: 0x800000000000000e"], result.describe())


if __name__ == "__main__":
    unittest.main()
