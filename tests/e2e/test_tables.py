"""Boots that check the random-seed and event-log tables the kernel finds:
seed from the firmware's RNG and from the "RandomSeed" variable (set by the
shell, gone after the boot that used it), and the TPM's event log with the
measured load options and the final events the firmware had at the copy."""

import os
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

import e2e_config
from fat_disk import make_disk
from qemu_boot import BootOptions, boot, make_vars_copy
from report_checks import ProbeTestCase, seed_of

BOOT_SECONDS = 60
SEED_VARIABLE_GUID = "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b"
VARIABLE_SEED = bytes(range(0xA0, 0xB8))  # 24 bytes



class TablesTest(ProbeTestCase):
    def test_rng_seed_differs_between_boots(self):
        options = BootOptions(image=e2e_config.probe_image(), append="console=ttyAMA0", rng=True,
                              timeout=BOOT_SECONDS)
        with ThreadPoolExecutor(2) as pool:
            results = list(pool.map(boot, [options, options]))
        seeds = [seed_of(self.report_of(result)) for result in results]
        for seed, result in zip(seeds, results):
            self.assertIsNotNone(seed, result.describe())
            self.assertEqual(len(seed), 32)
            self.assertNotEqual(seed, bytes(32))
        self.assertNotEqual(seeds[0], seeds[1])

    def test_no_rng_no_variable_no_tpm_gives_neither_table(self):
        result = boot(BootOptions(image=e2e_config.probe_image(), append="console=ttyAMA0", timeout=BOOT_SECONDS))
        report = self.report_of(result)
        self.assertEqual(report["seed.table"], "absent")
        self.assertEqual(report["event_log.table"], "absent")
        self.assertNotIn("WARNING", result.image_log)

    def test_random_seed_variable_serves_one_boot(self):
        setvar = f"setvar RandomSeed -guid {SEED_VARIABLE_GUID} -nv -bs -rt ={VARIABLE_SEED.hex()}"
        dmpstore = f"dmpstore RandomSeed -guid {SEED_VARIABLE_GUID}"
        with tempfile.TemporaryDirectory(prefix="halvo-e2e-") as scratch:
            store = make_vars_copy(os.path.join(scratch, "vars.fd"))
            image = e2e_config.probe_image_bytes()
            with_variable = make_disk(scratch, {"halvo.efi": image},
                                      f"{setvar}\n{dmpstore}\nfs0:\\halvo.efi console=ttyAMA0\n", name="set.img")
            afterwards = make_disk(scratch, {"halvo.efi": image},
                                   f"{dmpstore}\nfs0:\\halvo.efi console=ttyAMA0\n", name="after.img")
            first = boot(BootOptions(disks=[with_variable], vars_file=store, rng=True, timeout=BOOT_SECONDS))
            second = boot(BootOptions(disks=[afterwards], vars_file=store, timeout=BOOT_SECONDS))

        # The shell stored it, and the seed holds the RNG's 32 bytes, then the variable's.
        self.assertRegex(first.log, r"'[0-9A-F-]+:RandomSeed' DataSize = 0x18\n\s+00000000: A0 A1 A2 A3",
                         first.describe())
        seed = seed_of(self.report_of(first))
        self.assertIsNotNone(seed, first.describe())
        self.assertEqual(len(seed), 32 + len(VARIABLE_SEED))
        self.assertNotEqual(seed[:32], bytes(32))
        self.assertEqual(seed[32:], VARIABLE_SEED)

        # The next boot with the same store: the variable is gone, so without
        # an RNG there is no seed at all.
        report = self.report_of(second)
        self.assertIn("dmpstore: No matching variables found", second.log, second.describe())
        self.assertEqual(report["seed.table"], "absent", second.describe())

    def test_tpm_event_log_with_load_options_and_final_events(self):
        result = boot(BootOptions(image=e2e_config.probe_image(), append="console=ttyAMA0", tpm=True,
                                  timeout=BOOT_SECONDS))
        report = self.report_of(result)
        counted = self.assert_event_log(report)
        # The copy counted exactly the final events that existed then: a
        # prefix of those the firmware holds now, which has gained more since
        # (at ExitBootServices at the latest).
        self.assertLess(counted, report.number("final_events.number"), "no final event was logged after the copy")


if __name__ == "__main__":
    unittest.main()
