/*
 * Finds the screen-information table through the system table's configuration list and decodes its
 * 64 bytes into a Screen. It reports the raw bytes and each field. Only when the fields pass basic
 * checks does it paint four quadrants straight into the frame buffer, using nothing but those
 * fields. Each quadrant's colour is built from the table's bit counts and shifts, so a wrong field
 * shows in the picture as well as in the report.
 */
#include "screen_report.h"

#include "memory_map_view.h"
#include "probe_layout.h"
#include "report.h"
#include "uefi/efi_system_table.h"

namespace {

// The fields at their offsets in the 64-byte table, read byte by byte (two
// u32 fields are not aligned).
uint32_t read_le(const uint8_t* table, unsigned offset, unsigned bytes) {
    uint32_t value = 0;
    // Little-endian: bytes 0x20, 0x03 give 0x0320, which is 800.
    for (unsigned i = 0; i < bytes; i++) value |= uint32_t{table[offset + i]} << (8 * i);
    return value;
}

struct ColourField {
    uint8_t bits;
    uint8_t shift;
};

struct Screen {
    uint16_t width, height, bits_per_pixel, line_bytes;
    uint64_t frame_base;
    uint32_t frame_bytes;
    ColourField red, green, blue, reserved;
};

Screen read_screen(const uint8_t* t) {
    Screen s{};
    s.width = static_cast<uint16_t>(read_le(t, 0x12, 2));
    s.height = static_cast<uint16_t>(read_le(t, 0x14, 2));
    s.bits_per_pixel = static_cast<uint16_t>(read_le(t, 0x16, 2));
    // The frame base is split in two: low 32 bits at 0x18, high 32 bits at 0x3a. A low part of
    // 0x80000000 with a high part of 0x1 gives 0x180000000.
    s.frame_base = read_le(t, 0x18, 4) | uint64_t{read_le(t, 0x3a, 4)} << 32;
    s.frame_bytes = read_le(t, 0x1c, 4);
    s.line_bytes = static_cast<uint16_t>(read_le(t, 0x24, 2));
    s.red = {t[0x26], t[0x27]};
    s.green = {t[0x28], t[0x29]};
    s.blue = {t[0x2a], t[0x2b]};
    s.reserved = {t[0x2c], t[0x2d]};
    return s;
}

const uint8_t* find_screen_table(const ProbeContext& context) {
    if (context.system_table == 0) return nullptr;
    const auto* system = reinterpret_cast<const EFI_SYSTEM_TABLE*>(context.system_table);
    if (system->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE || system->NumberOfTableEntries > 256) return nullptr;
    // The pointer may have been switched to a runtime virtual address, so it is translated back
    // before the entries are read.
    const auto* tables = reinterpret_cast<const EFI_CONFIGURATION_TABLE*>(
        physical_from_firmware_pointer(context, probe_address(system->ConfigurationTable)));
    for (uint64_t i = 0; i < system->NumberOfTableEntries; i++)
        if (efi_guid_equal(tables[i].VendorGuid, PROBE_SCREEN_TABLE_GUID))
            return static_cast<const uint8_t*>(tables[i].VendorTable);
    return nullptr;
}

void report_field(const char* key, ColourField f) { ReportLine(key).dec(f.bits).text("@").dec(f.shift); }

// 8 bits at shift 16 give 0xFF << 16 = 0x00FF0000. 32 bits or more fill the whole word, because 1u
// << 32 is undefined.
uint32_t full(ColourField f) { return f.bits >= 32 ? 0xFFFFFFFFu : ((1u << f.bits) - 1) << f.shift; }

// Quadrants: red top left, green top right, blue bottom left, white bottom
// right. Each pixel is written as bits_per_pixel / 8 little-endian bytes.
void paint_quadrants(const Screen& s) {
    const uint32_t red = full(s.red), green = full(s.green), blue = full(s.blue);
    // White is the three channels ORed together; reserved bits stay zero.
    const uint32_t colours[4] = {red, green, blue, red | green | blue};
    const unsigned pixel_bytes = s.bits_per_pixel / 8;
    auto* frame = reinterpret_cast<volatile uint8_t*>(s.frame_base);
    for (uint32_t y = 0; y < s.height; y++) {
        volatile uint8_t* line = frame + uint64_t{y} * s.line_bytes;
        for (uint32_t x = 0; x < s.width; x++) {
            // The bottom half adds 2 and the right half adds 1, indexing red, green, blue, white.
            // With an odd width, the middle column falls in the right half.
            const uint32_t colour = colours[(y >= s.height / 2u) * 2 + (x >= s.width / 2u)];
            for (unsigned b = 0; b < pixel_bytes; b++) line[x * pixel_bytes + b] = static_cast<uint8_t>(colour >> (8 * b));
        }
    }
}

}  // namespace

void report_screen(const ProbeContext& context) {
    const uint8_t* table = find_screen_table(context);
    report_yes_no("screen.present", table != nullptr);
    if (!table) return;
    const Screen s = read_screen(table);
    ReportLine("screen.bytes").hex_bytes(table, 64);
    report_dec("screen.width", s.width);
    report_dec("screen.height", s.height);
    report_dec("screen.bits_per_pixel", s.bits_per_pixel);
    report_dec("screen.line_bytes", s.line_bytes);
    report_hex("screen.frame_base", s.frame_base);
    report_dec("screen.frame_bytes", s.frame_bytes);
    report_field("screen.red", s.red);
    report_field("screen.green", s.green);
    report_field("screen.blue", s.blue);
    report_field("screen.reserved", s.reserved);
    // Painting needs a non-zero base, whole bytes per pixel, and lines wide enough for the width:
    // 800 pixels at 32 bits need 3200 line bytes.
    if (s.frame_base == 0 || s.bits_per_pixel % 8 != 0 || s.bits_per_pixel == 0 ||
        uint64_t{s.width} * (s.bits_per_pixel / 8) > s.line_bytes) {
        report_failed_check("screen_table");
        return;
    }
    paint_quadrants(s);
    report_text("screen.painted", "quadrants");
}
