#!/usr/bin/env python3
"""Smoke check on real firmware: QEMU's virt machine with Debian's AAVMF
loads the sample boot image given with -kernel and starts it; the stub
decompresses the sample kernel and branches into it, and the sample
kernel's entry switches the machine off through PSCI, so QEMU exits with
status 0. A refused load, a crash or a stub that never reaches the kernel
leaves the firmware running until the time-out."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from image_test_support import setting

AAVMF_CODE = "/usr/share/AAVMF/AAVMF_CODE.fd"
AAVMF_VARS = "/usr/share/AAVMF/AAVMF_VARS.fd"
TIME_LIMIT = 60


class QemuBoot(unittest.TestCase):
    def test_firmware_starts_the_image_and_it_reaches_the_kernel(self):
        with tempfile.TemporaryDirectory() as d:
            variables = os.path.join(d, "vars.fd")
            shutil.copyfile(AAVMF_VARS, variables)
            command = [
                "qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a57", "-m", "1G", "-nographic",
                "-no-reboot", "-nic", "none", "-boot", "menu=on,splash-time=0",
                "-drive", "if=pflash,format=raw,unit=0,file=%s,readonly=on" % AAVMF_CODE,
                "-drive", "if=pflash,format=raw,unit=1,file=%s" % variables,
                "-kernel", setting("HALVO_SAMPLE_IMAGE"), "-append", "console=ttyAMA0"]
            try:
                result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                                        timeout=TIME_LIMIT)
                log, status = result.stdout + result.stderr, result.returncode
            except subprocess.TimeoutExpired as expired:
                log, status = (expired.stdout or b"") + (expired.stderr or b""), "time-out"
        text = re.sub(r"\x1b\[[0-9;=?]*[a-zA-Z]", "", log.decode("utf-8", "replace"))
        self.assertNotIn("Security Violation", text)
        self.assertNotIn("Synchronous Exception", text)
        self.assertEqual(status, 0, "QEMU did not power off (serial log follows)\n" + text[-3000:])


if __name__ == "__main__":
    unittest.main()
