"""The screen-information table on the real firmware: QEMU's ramfb is
described, the probe kernel paints quadrants from nothing but the table's
fields, and a screendump shows them where the description says. The
"video=efifb:" items choose the mode; "list" prints the modes and waits for a
key (sent over the serial line) or 10 seconds."""

import os
import tempfile
import time
import unittest

import e2e_config
from qemu_boot import RAMFB_ARGS, BootOptions, Send, boot, screendump_at_probe_wait
from qmp import pixel, read_ppm

BOOT_SECONDS = 60
SCREEN_TABLE_GUID = "e03fc20a-85dc-406e-b90e-4ab502371d95"
RED, GREEN, BLUE, WHITE = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)
PROMPT = b"Press any key to continue (or wait 10 seconds)"
LIST_WAIT_SECONDS = 10


class Timeline:
    """When given texts first appear in the raw serial output."""

    def __init__(self, *texts):
        self.seen = {}
        self.texts = texts
        self.output = b""

    def __call__(self, chunk):
        self.output += chunk if isinstance(chunk, bytes) else chunk.encode()
        for text in self.texts:
            if text not in self.seen and text in self.output:
                self.seen[text] = time.monotonic()

    def between(self, first, second):
        return self.seen[second] - self.seen[first]


class GraphicsTest(unittest.TestCase):
    def boot_with_screen(self, video=None, extra_args=RAMFB_ARGS, inputs=(), echo=None):
        """Boots with "probe.wait=screen" and takes a screendump while the
        probe waits; (result, report, (width, height, rgb))."""
        append = "console=ttyAMA0 probe.wait=screen" + (f" video=efifb:{video}" if video else "")
        with tempfile.TemporaryDirectory(prefix="halvo-e2e-") as scratch:
            picture = os.path.join(scratch, "screen.ppm")
            options = BootOptions(image=e2e_config.probe_image(), append=append, extra_args=list(extra_args),
                                  inputs=list(inputs) + screendump_at_probe_wait(picture), timeout=BOOT_SECONDS)
            result = boot(options, echo=echo)
            report = self.report_of(result)
            self.assertEqual(result.screendumps, [picture], result.describe())
            return result, report, read_ppm(picture)

    def report_of(self, result):
        self.assertEqual(result.outcome, "powered-off", result.describe())
        report = result.report
        self.assertTrue(report is not None and report.ended, result.describe())
        self.assertTrue(report.ok, f"failed checks {report.failed_checks}; {result.describe()}")
        return report

    def assert_described(self, report, width, height):
        """The table as the stub writes it for ramfb's BGR framebuffer."""
        self.assertEqual(report.get("screen.present"), "yes")
        self.assertEqual((report.number("screen.width"), report.number("screen.height")), (width, height))
        self.assertEqual(report.number("screen.bits_per_pixel"), 32)
        self.assertEqual(report.number("screen.line_bytes"), width * 4)
        self.assertEqual(report.number("screen.frame_bytes"), width * 4 * height)
        self.assertEqual([report.get(f"screen.{c}") for c in ("red", "green", "blue", "reserved")],
                         ["8@16", "8@8", "8@0", "8@24"])
        table = bytes.fromhex(report.get("screen.bytes"))
        self.assertEqual(table[0x0F], 0x70)
        self.assertEqual(table[0x32:0x34], b"\x01\x00")
        self.assertEqual(table[0x36:0x3A], b"\x01\x00\x00\x00", "below 4 GiB")
        self.assertEqual(report.get("screen.painted"), "quadrants")
        tables = {t.guid: t.name for t in report.config_tables()}
        self.assertEqual(tables.get(SCREEN_TABLE_GUID), "halvo-screen")

    def assert_quadrants(self, picture, width, height):
        """The picture is the display's whole mode and shows the probe's
        quadrants with their edges exactly at the middle."""
        got_width, got_height, rgb = picture
        self.assertEqual((got_width, got_height), (width, height))
        middle_x, middle_y = width // 2, height // 2
        expected = {
            (0, 0): RED, (width - 1, 0): GREEN, (0, height - 1): BLUE, (width - 1, height - 1): WHITE,
            (middle_x - 1, middle_y - 1): RED, (middle_x, middle_y - 1): GREEN,
            (middle_x - 1, middle_y): BLUE, (middle_x, middle_y): WHITE,
        }
        for (x, y), colour in expected.items():
            self.assertEqual(pixel(width, rgb, x, y), colour, f"pixel ({x}, {y})")
        # Every line the same, not only the sampled ones: a wrong line length would shear the picture.
        for y in range(0, height, 37):
            row = rgb[y * width * 3:(y + 1) * width * 3]
            top = y < middle_y
            self.assertEqual(row[:3], bytes(RED if top else BLUE), f"line {y}")
            self.assertEqual(row[-3:], bytes(GREEN if top else WHITE), f"line {y}")
            self.assertEqual(len(set(row[i:i + 3] for i in range(0, middle_x * 3, 3))), 1, f"line {y} left half")

    def test_ramfb_described_and_painted_in_the_firmwares_mode(self):
        result, report, picture = self.boot_with_screen()
        self.assert_described(report, 800, 600)
        self.assert_quadrants(picture, 800, 600)

    def check_request(self, video, width, height):
        result, report, picture = self.boot_with_screen(video)
        self.assert_described(report, width, height)
        self.assert_quadrants(picture, width, height)
        self.assertNotIn("ERROR", result.image_log)

    def test_resolution_request(self):
        self.check_request("1024x768", 1024, 768)

    def test_resolution_request_with_format(self):
        self.check_request("640x480-bgr", 640, 480)

    def test_auto_request_takes_the_largest_mode(self):
        self.check_request("auto", 1024, 768)

    def test_mode_number_request(self):
        self.check_request("mode=0", 640, 480)

    def test_invalid_mode_number_is_reported_and_the_mode_kept(self):
        result, report, picture = self.boot_with_screen("mode=3")
        self.assertIn("EFI stub: ERROR: Requested mode is invalid\n", result.log)
        self.assert_described(report, 800, 600)
        self.assert_quadrants(picture, 800, 600)

    def assert_mode_list(self, result):
        log = result.log
        self.assertIn("Available graphics modes are 0-2\n"
                      "  * = current mode\n"
                      "  - = unusable mode\n"
                      "Mode   0   : Resolution 640x480-bgr\n"
                      "Mode   1 * : Resolution 800x600-bgr\n"
                      "Mode   2   : Resolution 1024x768-bgr\n"
                      "\n"
                      "Press any key to continue (or wait 10 seconds)\n", log)

    def test_list_ends_early_on_a_key_and_keeps_the_mode(self):
        timeline = Timeline(PROMPT, b"PROBE BEGIN")
        result, report, picture = self.boot_with_screen("list", inputs=[("Press any key to continue", Send(b"k"))],
                                                        echo=timeline)
        self.assert_mode_list(result)
        self.assertLess(timeline.between(PROMPT, b"PROBE BEGIN"), LIST_WAIT_SECONDS / 2, "the key ended the wait")
        self.assert_described(report, 800, 600)
        self.assert_quadrants(picture, 800, 600)

    def test_list_without_a_key_goes_on_after_ten_seconds(self):
        timeline = Timeline(PROMPT, b"PROBE BEGIN")
        result, report, picture = self.boot_with_screen("list", echo=timeline)
        self.assert_mode_list(result)
        self.assertGreaterEqual(timeline.between(PROMPT, b"PROBE BEGIN"), LIST_WAIT_SECONDS - 0.5)
        self.assertNotIn("ERROR", result.image_log)
        self.assert_described(report, 800, 600)

    def test_blt_only_display_is_passed_over_for_ramfb(self):
        # virtio-gpu's handle comes first; it offers no framebuffer.
        result, report, picture = self.boot_with_screen(
            "auto", extra_args=["-device", "virtio-gpu-pci"] + RAMFB_ARGS)
        self.assert_described(report, 1024, 768)
        self.assert_quadrants(picture, 1024, 768)

    def test_no_display_no_table(self):
        result = boot(BootOptions(image=e2e_config.probe_image(), append="console=ttyAMA0 video=efifb:auto",
                                  timeout=BOOT_SECONDS))
        report = self.report_of(result)
        self.assertEqual(report.get("screen.present"), "no")
        self.assertNotIn(SCREEN_TABLE_GUID, [t.guid for t in report.config_tables()])
        self.assertEqual([line for line in result.image_log.splitlines() if "ERROR" in line], [])


if __name__ == "__main__":
    unittest.main()
