#include "firmware/console_write.h"

#include <stdint.h>

#include "firmware/system_table.h"

namespace {

// A chunk is sent once it holds more than this many units; one character
// adds at most two more (CR LF or a surrogate pair), so 127 units plus the
// terminator always fit.
constexpr uint32_t CHUNK_FLUSH_AFTER = 125;
constexpr uint32_t CHUNK_UNITS = 128;

uint32_t leading_ones(uint8_t byte) {
    uint32_t n = 0;
    while (n < 8 && (byte & (0x80u >> n))) n++;
    return n;
}

// Decodes the sequence of n bytes (n from 2 to 4) at text into code_point.
// Fails on a byte that is not a continuation byte (the terminating NUL
// among them, so nothing past it is read), on a value beyond U+10FFFF, on
// an encoded surrogate and on an overlong form.
bool decode_sequence(const uint8_t* text, uint32_t n, uint32_t* code_point) {
    uint32_t value = text[0] & (0x7Fu >> n);
    for (uint32_t i = 1; i < n; i++) {
        if ((text[i] & 0xC0) != 0x80) return false;
        value = (value << 6) | (text[i] & 0x3F);
    }
    if (value > 0x10FFFF) return false;
    if (value >= 0xD800 && value <= 0xDFFF) return false;
    const uint32_t shortest = uint32_t{value > 0x7F} + uint32_t{value > 0x7FF} + uint32_t{value > 0xFFFF};
    if (n - 1 != shortest) return false;
    *code_point = value;
    return true;
}

}  // namespace

EFI_STATUS efi_con_out_write_utf16(const CHAR16* text) {
    // Without a console (no table yet, or boot services gone) the text is lost.
    EFI_SYSTEM_TABLE* st = firmware_system_table;
    if (!st || !st->BootServices || !st->ConOut) return EFI_NOT_READY;
    return st->ConOut->OutputString(st->ConOut, text);
}

void efi_con_out_write_utf8(const char* text) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    if (*p == 0) return;

    CHAR16 chunk[CHUNK_UNITS];
    uint32_t count = 0;
    for (;;) {
        const uint8_t byte = *p;
        if (byte == '\n') chunk[count++] = u'\r';

        const uint32_t n = leading_ones(byte);
        uint32_t code_point;
        if (n >= 2 && n <= 4 && decode_sequence(p, n, &code_point)) {
            if (code_point <= 0xFFFF) {
                chunk[count++] = static_cast<CHAR16>(code_point);
            } else {
                chunk[count++] = static_cast<CHAR16>(0xD7C0 + (code_point >> 10));
                chunk[count++] = static_cast<CHAR16>(0xDC00 + (code_point & 0x3FF));
            }
            p += n;
        } else {
            chunk[count++] = byte;
            p++;
        }

        if (*p == 0 || count > CHUNK_FLUSH_AFTER) {
            chunk[count] = 0;
            efi_con_out_write_utf16(chunk);
            count = 0;
        }
        if (*p == 0) return;
    }
}
