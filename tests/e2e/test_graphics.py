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
from qmp import read_ppm
from screen_checks import SCREEN_TABLE_GUID, ScreenTestCase

BOOT_SECONDS = 60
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


class GraphicsTest(ScreenTestCase):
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
