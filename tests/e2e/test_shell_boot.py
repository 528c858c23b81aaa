"""Boots that go through the firmware's own machinery rather than -kernel
alone: the shell starting the image from a FAT disk, a TPM, a display
captured while the probe waits, and a variable store kept across boots."""

import os
import tempfile
import unittest

import e2e_config
from fat_disk import make_disk
from qemu_boot import RAMFB_ARGS, BootOptions, boot, make_vars_copy, screendump_at_probe_wait
from qmp import read_ppm
from report_checks import ProbeTestCase

BOOT_SECONDS = 60
TCG2_FINAL_EVENTS_TABLE_GUID = "1e2ed096-30e2-4254-bd89-863bbef82325"
TEST_VARIABLE_GUID = "5d1c3a8e-7f41-4b6a-9c2e-0a1b2c3d4e5f"


class ShellBootTest(ProbeTestCase):
    def test_shell_passes_its_command_line_with_the_program_word(self):
        command = r"fs0:\halvo.efi console=ttyAMA0 some-word"
        with tempfile.TemporaryDirectory(prefix="halvo-e2e-") as scratch:
            first = make_disk(scratch, {"halvo.efi": e2e_config.probe_image_bytes()}, f"map\n{command}\nreset -s\n",
                              mbr_signature=0xCAFEF00D)
            second = make_disk(scratch, {"other/x.txt": b"x"}, name="second.img", size_mib=16,
                               mbr_signature=None, slot=0xA)
            result = boot(BootOptions(disks=[first, second], timeout=BOOT_SECONDS))
        report = self.report_of(result)
        # The shell hands over the whole line it ran, program word included.
        self.assertEqual(report.bytes_of("chosen.bootargs"), command.encode())
        # The firmware names the volumes as fat_disk computes them.
        self.assertIn(first.volume_path + "\n", result.log)
        self.assertIn(second.volume_path + "\n", result.log)
        self.assertEqual(first.volume_path, "PciRoot(0x0)/Pci(0x5,0x0)/HD(1,MBR,0xCAFEF00D,0x800,0x1F800)")
        # The key sent at the countdown started the script at once.
        self.assertNotIn("Press ESC in 3 seconds", result.log)
        self.assertIn(f"Shell> {command}\n", result.image_log)

    def test_probe_boots_with_a_tpm(self):
        result = boot(BootOptions(image=e2e_config.probe_image(), append="console=ttyAMA0", tpm=True,
                                  timeout=BOOT_SECONDS))
        report = self.report_of(result)
        tables = {t.guid: t.name for t in report.config_tables()}
        self.assertEqual(tables.get(TCG2_FINAL_EVENTS_TABLE_GUID), "tcg2-final-events", result.describe())

    def test_screendump_while_the_probe_waits(self):
        with tempfile.TemporaryDirectory(prefix="halvo-e2e-") as scratch:
            picture = os.path.join(scratch, "screen.ppm")
            result = boot(BootOptions(image=e2e_config.probe_image(), append="console=ttyAMA0 probe.wait=screen",
                                      extra_args=RAMFB_ARGS, inputs=screendump_at_probe_wait(picture),
                                      timeout=BOOT_SECONDS))
            report = self.report_of(result)
            self.assertEqual(result.inputs_fired, 2, result.describe())
            self.assertEqual(result.screendumps, [picture])
            width, height, rgb = read_ppm(picture)
        # The mode the firmware starts ramfb in.
        self.assertEqual((width, height), (800, 600))
        self.assertEqual(len(rgb), 800 * 600 * 3)
        self.assertIn("PROBE WAIT screen", result.log)
        # The probe went on only after the harness's answer: the report's end follows the wait.
        self.assertLess(result.log.index("PROBE WAIT screen"), result.log.index("PROBE END ok"))
        self.assertNotIn("harness_wait", report)

    def test_variable_store_kept_across_boots(self):
        with tempfile.TemporaryDirectory(prefix="halvo-e2e-") as scratch:
            store = make_vars_copy(os.path.join(scratch, "vars.fd"))
            setter = make_disk(scratch, {}, f"setvar HalvoE2e -guid {TEST_VARIABLE_GUID} -nv -bs =c0ffee42\n"
                                            "reset -s\n", name="set.img")
            reader = make_disk(scratch, {}, f"dmpstore HalvoE2e -guid {TEST_VARIABLE_GUID}\nreset -s\n",
                               name="read.img")
            first = boot(BootOptions(disks=[setter], vars_file=store, timeout=BOOT_SECONDS))
            second = boot(BootOptions(disks=[reader], vars_file=store, timeout=BOOT_SECONDS))
            fresh = boot(BootOptions(disks=[reader], timeout=BOOT_SECONDS))
        for result in (first, second, fresh):
            self.assertEqual((result.outcome, result.exit_status), ("exited", 0), result.describe())
        self.assertRegex(second.log, r"(?i)Variable NV\+BS '[0-9a-f-]+:HalvoE2e' DataSize = 0x04\n.*C0 FF EE 42",
                         second.describe())
        self.assertNotIn("C0 FF EE 42", fresh.log)


if __name__ == "__main__":
    unittest.main()
