/*
 * Converts UTF-16 text to UTF-8 in two passes that follow the same rules: measuring counts the
 * bytes that fit whole within a limit, and writing produces exactly that many bytes into the sink.
 * Valid surrogate pairs become four-byte sequences, and unpaired surrogates become U+FFFD.
 */
#include "firmware/format_utf16.h"

namespace {

bool is_high_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

constexpr uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

}  // namespace

uint64_t utf16_measure_utf8(const CHAR16* text, int64_t limit) {
    int64_t total = 0;
    for (const CHAR16* p = text; total < limit; p++) {
        const uint32_t unit = *p;
        if (unit == 0) break;
        // Surrogates are first counted as three bytes; a valid pair is raised to four below.
        int64_t n = unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        // Stops before a character that would overflow: with limit 5 and "aé€", 1 + 2 = 3, the
        // 3-byte € would make 6, so the result is 3.
        if (total + n > limit) break;
        if (is_high_surrogate(unit)) {
            // Even a lone high surrogate (three bytes of U+FFFD) needs room
            // for a whole pair, so that the unit after it is read only
            // when a pair could still fit.
            if (total + 3 == limit) break;
            if (is_low_surrogate(p[1])) {
                n = 4;
                p++;
            }
        }
        total += n;
    }
    return static_cast<uint64_t>(total);
}

void utf16_write_utf8(FormatSink& sink, const CHAR16* text, uint64_t length) {
    uint64_t produced = 0;
    const CHAR16* p = text;
    while (produced < length) {
        const uint32_t unit = *p++;
        uint32_t code_point = unit;
        if (is_high_surrogate(unit)) {
            if (is_low_surrogate(*p)) {
                // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                code_point = 0x10000 + ((unit - 0xD800) << 10) + (*p - 0xDC00u);
                p++;
            } else {
                code_point = REPLACEMENT_CHARACTER;
            }
        } else if (is_low_surrogate(unit)) {
            code_point = REPLACEMENT_CHARACTER;
        }

        if (code_point < 0x80) {
            sink.put(static_cast<char>(code_point));
            produced++;
            continue;
        }

        // Number of continuation bytes: 1 below U+0800, 3 above U+FFFF, otherwise 2.
        const uint32_t continuation = code_point < 0x800 ? 1 : code_point > 0xFFFF ? 3 : 2;
        // The whole sequence is stored only when its last byte lands before buf[size-1], the slot
        // kept for the NUL. pos advances either way, so the total count still matches the
        // measurement.
        if (sink.pos + continuation + 1 < sink.size) {
            static const uint8_t lead_bytes[4] = {0, 0xC0, 0xE0, 0xF0};
            // For U+1F600 this yields F0, then 9F 98 80.
            sink.buf[sink.pos] = static_cast<char>(lead_bytes[continuation] | (code_point >> (6 * continuation)));
            for (uint32_t i = 1; i <= continuation; i++)
                sink.buf[sink.pos + i] = static_cast<char>(0x80 | ((code_point >> (6 * (continuation - i))) & 0x3F));
        } else if (sink.pos < sink.size) {
            sink.buf[sink.pos] = 0;
        }
        sink.pos += continuation + 1;
        produced += continuation + 1;
    }
}
