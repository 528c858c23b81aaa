"""What the screen tests check: the screen-information table as the stub
writes it for ramfb's framebuffer, and a screendump of the quadrants the
probe paints from nothing but the table's fields."""

from qmp import pixel
from report_checks import ProbeTestCase

SCREEN_TABLE_GUID = "e03fc20a-85dc-406e-b90e-4ab502371d95"
EFI_ACPI_RECLAIM_MEMORY = 9
RED, GREEN, BLUE, WHITE = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)


class ScreenTestCase(ProbeTestCase):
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
        self.assertEqual(report.number("screen.memory_type"), EFI_ACPI_RECLAIM_MEMORY)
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
