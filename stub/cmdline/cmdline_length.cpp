#include "cmdline/cmdline_length.h"

#include "cmdline/char_class.h"

namespace {

bool is_high_surrogate(CHAR16 unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(CHAR16 unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

CmdlineLength cmdline_utf8_length(const CHAR16* text, uint64_t units) {
    uint32_t length = 0;
    uint32_t cut_point = 0;
    bool quoted = false;
    for (uint64_t i = 0; i < units; i++) {
        const CHAR16 unit = text[i];
        if (unit == 0x0000 || unit == 0x000A) break;
        if (unit < 0x80) {
            if (unit == '"')
                quoted = !quoted;
            else if (!quoted && char_is_blank(static_cast<char>(unit)))
                cut_point = length;  // the blank itself is not kept
            length += 1;
        } else if (unit < 0x800) {
            length += 2;
        } else if (is_high_surrogate(unit)) {
            // The conversion never takes a high surrogate with nothing
            // behind it, so one in the last unit adds nothing.
            if (i + 1 == units) break;
            if (is_low_surrogate(text[i + 1])) {
                length += 4;
                i++;
            } else {
                length += 3;
            }
        } else {
            length += 3;
        }
        if (length > CMDLINE_UTF8_MAX) return {cut_point, true};
    }
    return {length, false};
}
