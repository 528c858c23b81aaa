"""Boots of the boot image, with the probe kernel as its payload, in QEMU
under Debian's AAVMF firmware: what the kernel is handed under each firmware
setting and command line, and what happens when the boot cannot go on."""

import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

import e2e_config
import image_tools
from qemu_boot import BootOptions, boot
from report_checks import CHOSEN_SET_ORDER, SECURE_BOOT_OFF, SECURE_BOOT_ON, ProbeTestCase, stub_lines

BOOT_SECONDS = 90

MEMORY_MAP_TABLE_GUID = "800f683f-d08b-423a-a293-965c3c6fe2b4"
RESERVATION_TABLE_GUID = "888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2"
DTB_TABLE_GUID = "b1b621d5-f19c-41a5-830b-d9152c69aae0"


def boot_image(image=None, **options):
    return boot(BootOptions(image=image or e2e_config.probe_image(), timeout=BOOT_SECONDS, **options))


def boot_concurrently(count, **options):
    with ThreadPoolExecutor(count) as pool:
        return list(pool.map(lambda _: boot_image(**options), range(count)))


def truncated_cmdline(line: str, limit: int = 2047) -> str:
    """What the stub keeps of an ASCII line longer than limit: everything
    before the last blank outside double quotes among the first limit + 1
    characters."""
    quoted, cut = False, 0
    for length, char in enumerate(line[:limit + 1]):
        if char == '"':
            quoted = not quoted
        elif char in " \t\v\f\r" and not quoted:
            cut = length
    return line[:cut]


class BootTestCase(ProbeTestCase):
    def assert_returned_to_firmware(self, result):
        self.assertEqual(result.outcome, "firmware-continued", result.describe())
        self.assertIsNone(result.report, result.describe())


class FirmwareOutcomeTest(BootTestCase):
    """Cases that end in the firmware; they need no hand-over."""

    def test_corrupted_payload_returns_to_firmware(self):
        with tempfile.TemporaryDirectory(prefix="halvo-e2e-") as scratch:
            image = image_tools.corrupted_payload_copy(e2e_config.probe_image(), scratch)
            result = boot_image(image, append="console=ttyAMA0")
        self.assert_returned_to_firmware(result)
        errors = [line for line in stub_lines(result.image_log) if "EFI decompressor: " in line]
        self.assertEqual(errors, ["EFI stub: ERROR: EFI decompressor: uncompression error",
                                  "EFI stub: ERROR: EFI decompressor: Decompression failed"], result.describe())

    def test_unsigned_image_is_refused_under_secure_boot(self):
        result = boot_image(append="console=ttyAMA0 efi=debug", secure_boot=True)
        self.assert_returned_to_firmware(result)
        self.assertEqual(stub_lines(result.log), [], result.describe())
        # The firmware enforces signatures: its own unsigned shell is refused too.
        self.assertIn("Security Violation", result.log)


class HandoverTest(BootTestCase):
    """What the kernel is handed. All need the stub's hand-over."""

    def test_default_boot(self):
        cmdline = 'console=ttyAMA0 root=/dev/vda2 quiet="a b" \\x'
        report = self.report_of(boot_image(append=cmdline))
        self.assertEqual(report.bytes_of("chosen.bootargs"), cmdline.encode())
        self.assertEqual(report.number("chosen.secure-boot-mode"), SECURE_BOOT_OFF)
        self.assertEqual(report["chosen.kaslr-seed"], "absent")  # no random-number protocol
        # With ACPI the firmware offers no device tree: the stub's own, empty one.
        self.assertEqual(report.words("root.nodes"), ["chosen"])
        self.assertEqual((report.number("root.#address-cells"), report.number("root.#size-cells")), (2, 2))
        expected = [p for p in CHOSEN_SET_ORDER if p != "kaslr-seed"]
        self.assertEqual(list(reversed(report.words("chosen.properties"))), expected)
        self.assertEqual(report.number("dtb.mem_rsv_count"), 0)

        self.assertEqual(report.number("systab.boot_services"), 0)  # boot services are gone
        self.assertEqual(report["mmap.runtime_virtual"], "remapped")
        self.assertEqual(report.number("mmap.runtime_virtual_lowest"), 0x20000000)
        self.assertEqual(report.number("mmap.image_type"), 1)  # EfiLoaderCode
        self.assertEqual(report.number("mmap.dtb_type"), 2)  # EfiLoaderData
        self.assertEqual(report.number("mmap.record_type"), 9)  # EfiACPIReclaimMemory
        guids = [t.guid for t in report.config_tables()]
        self.assertIn(MEMORY_MAP_TABLE_GUID, guids)
        self.assertIn(RESERVATION_TABLE_GUID, guids)
        self.assertEqual(report.number("image.address") % 0x10000, 0)
        self.assertEqual(report.number("cpu.el"), 1)
        self.assertEqual(report["cpu.mmu"], "yes")

    def test_firmware_device_tree_without_acpi(self):
        result = boot_image(append="console=ttyAMA0 efi=debug", acpi=False)
        report = self.report_of(result)
        self.assertIn("EFI stub: Using DTB from configuration table", stub_lines(result.log))
        self.assertIn(DTB_TABLE_GUID, [t.guid for t in report.config_tables()])
        # The firmware's nodes survive; the stub only adds to /chosen.
        self.assert_firmware_tree(report)

    def test_random_placement_with_rng(self):
        reports = [self.report_of(r) for r in boot_concurrently(2, append="console=ttyAMA0", rng=True)]
        addresses = [r.number("image.address") for r in reports]
        seeds = [r["chosen.kaslr-seed"] for r in reports]
        for address, seed in zip(addresses, seeds):
            self.assertEqual(address % 0x10000, 0)
            self.assertRegex(seed, r"^[0-9a-f]{16}$")
        self.assertNotEqual(addresses[0], addresses[1])
        self.assertNotEqual(seeds[0], seeds[1])

    def test_fixed_placement(self):
        cases = [
            # No random-number protocol: the last 64 KiB slot.
            ("no rng", "console=ttyAMA0 efi=debug", False, 0x10000, "EFI stub: EFI_RNG_PROTOCOL unavailable"),
            # "nokaslr": the last 2 MiB slot, even with the protocol there.
            ("nokaslr", "console=ttyAMA0 nokaslr efi=debug", True, 0x200000,
             "EFI stub: KASLR disabled on kernel command line"),
        ]
        with ThreadPoolExecutor(2 * len(cases)) as pool:
            boots = [[pool.submit(boot_image, append=cmdline, rng=rng) for _ in range(2)]
                     for _, cmdline, rng, _, _ in cases]
        for (name, _, _, alignment, message), futures in zip(cases, boots):
            with self.subTest(name):
                results = [future.result() for future in futures]
                reports = [self.report_of(r) for r in results]
                addresses = [r.number("image.address") for r in reports]
                self.assertEqual(addresses[0], addresses[1])
                self.assertEqual(addresses[0] % alignment, 0)
                self.assertEqual([r["chosen.kaslr-seed"] for r in reports], ["absent", "absent"])
                self.assertIn(message, stub_lines(results[0].log))

    def test_novamap_keeps_physical_addresses(self):
        report = self.report_of(boot_image(append="console=ttyAMA0 efi=novamap"))
        self.assertEqual(report["mmap.runtime_virtual"], "identity")
        self.assertGreater(report.number("mmap.runtime_count"), 0)

    def test_debug_messages_in_order(self):
        result = boot_image(append="console=ttyAMA0 efi=debug")
        self.report_of(result)
        lines = stub_lines(result.log)
        expected = ["EFI stub: Decompressing Halvo Kernel...", "EFI stub: EFI_RNG_PROTOCOL unavailable",
                    "EFI stub: Generating empty DTB", "EFI stub: Exiting boot services..."]
        positions = [lines.index(text) if text in lines else -1 for text in expected]
        self.assertNotIn(-1, positions, "\n".join(lines))
        self.assertEqual(positions, sorted(positions), "\n".join(lines))
        # The kernel runs after the last of them.
        self.assertLess(result.log.index("Exiting boot services..."), result.log.index("PROBE BEGIN"))
        # Each line reaches the firmware's console with CR LF.
        self.assertIn("EFI stub: Decompressing Halvo Kernel...\r\n", result.text_with_cr)

    def test_long_command_line_is_cut_at_a_blank_outside_quotes(self):
        words = [f"option{i:04d}=value" for i in range(120)]  # 18 bytes each with the blank
        # A quoted value with blanks straddles the 2047-byte limit: no cut
        # inside it, so the line ends before it.
        head = " ".join(words[:112])
        cmdline = head + ' quoted="' + "x y " * 40 + '" ' + " ".join(words[112:])
        self.assertGreater(len(cmdline), 2047)
        self.assertLess(len(head) + 1, 2047)
        self.assertGreater(len(head) + len(' quoted="') + 40 * 4, 2047)
        expected = truncated_cmdline(cmdline)
        self.assertEqual(expected, head)

        result = boot_image(append=cmdline)
        report = self.report_of(result)
        self.assertEqual(report.bytes_of("chosen.bootargs"), expected.encode())
        self.assertIn(f"EFI stub: ERROR: Command line is too long: truncated to {len(expected)} bytes",
                      stub_lines(result.log))

    def test_signed_image_boots_under_secure_boot(self):
        with tempfile.TemporaryDirectory(prefix="halvo-e2e-") as scratch:
            image = image_tools.signed_copy(e2e_config.probe_image(), scratch)
            result = boot_image(image, append="console=ttyAMA0 efi=debug", secure_boot=True)
        report = self.report_of(result)
        self.assertEqual(report.number("chosen.secure-boot-mode"), SECURE_BOOT_ON)
        self.assertIn("EFI stub: UEFI Secure Boot is enabled.", stub_lines(result.log))


if __name__ == "__main__":
    unittest.main()
