// CRC32, UTF-16 and GUID text helpers.
#include <cstdio>

#include "simfw/state.h"

namespace simfw {

// Computes the CRC-32 used by EFI table headers, measures NUL-terminated UTF-16 text, converts
// UTF-16 to UTF-8 and formats GUIDs as text. crc32 builds its 256-entry lookup table from the
// reflected CRC-32 polynomial on its first call and reuses it afterwards. update_crc zeroes the
// header's CRC32 field before hashing, so an old checksum never feeds into the new one.
UINT32 crc32(const void* data, size_t size) {
    static UINT32 table[256];
    static bool ready = false;
    if (!ready) {
        for (UINT32 i = 0; i < 256; i++) {
            UINT32 c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    UINT32 crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; i++) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void update_crc(EFI_TABLE_HEADER* header, size_t size) {
    header->CRC32 = 0;
    header->CRC32 = crc32(header, size);
}

// Counts CHAR16 units before the first NUL but never reads more than max units; a result equal to
// max means no NUL was found within the limit.
size_t char16_length(const CHAR16* text, size_t max) {
    size_t n = 0;
    while (n < max && text[n] != 0) n++;
    return n;
}

std::string utf16_to_utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t c = text[i];
        // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, and the low unit is skipped.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // unpaired surrogate
        }
        // Code points below 0x80 take one byte, below 0x800 two, below 0x10000 three, and the rest
        // four.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string guid_text(const EFI_GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

}  // namespace simfw
