/*
 * Parses the comma-separated "efifb:" items into the global display_request.
 * scan_framebuffer_options walks the items left to right and tries each one as a mode number, then
 * a resolution, then the keywords "auto" and "list". The first scanner that accepts an item fills
 * display_request and moves the cursor past it, so a later item overrides the kind an earlier one
 * set. Each scanner checks the whole item before writing anything, so a rejected item leaves the
 * request as it was and is skipped through its ','.
 */
#include "video/display_request.h"

#include <string.h>

#include "cmdline/number_parse.h"

DisplayRequest display_request;

namespace {

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

bool ends_item(char c) { return c == '\0' || c == ','; }

// The position after an item's end: behind its ',', or on the NUL.
const char* past_item_end(const char* end) { return *end == ',' ? end + 1 : end; }

// "mode=N" where N ends the item; anything after the number rejects it.
bool scan_mode_number(const char* item, const char** next) {
    if (!text_begins_with(item, "mode=")) return false;
    const char* end = nullptr;
    // The end check below rejects an item whose number runs into other text, such as "mode=3x".
    const uint64_t number = parse_unsigned(item + strlen("mode="), &end, 0);
    if (!ends_item(*end)) return false;
    display_request.kind = DisplayRequestKind::ModeNumber;
    display_request.mode = static_cast<uint32_t>(number);
    *next = past_item_end(end);
    return true;
}

// A bare keyword such as "auto" that makes up the whole item.
bool scan_keyword(const char* item, const char* keyword, DisplayRequestKind kind, const char** next) {
    // "autox" passes the prefix test but fails the end check, so it is not taken as Auto.
    if (!text_begins_with(item, keyword)) return false;
    const char* end = item + strlen(keyword);
    if (!ends_item(*end)) return false;
    display_request.kind = kind;
    *next = past_item_end(end);
    return true;
}

}  // namespace

bool text_begins_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

bool scan_resolution_request(const char* item, const char** next) {
    // Requiring a leading digit keeps items such as "auto" or "mode=2" away from parse_unsigned.
    // The check after the width rejects "800x" and "800y600".
    if (!is_decimal_digit(item[0])) return false;
    const char* cursor = nullptr;
    const uint64_t width = parse_unsigned(item, &cursor, 10);
    if (cursor[0] != 'x' || !is_decimal_digit(cursor[1])) return false;
    const uint64_t height = parse_unsigned(cursor + 1, &cursor, 10);

    // Defaults for a bare WxH: any format (-1) and any depth (0).
    int32_t pixel_format = -1;
    uint64_t depth = 0;
    // Only one suffix is read. "1024x768-rgb" gives format 0, and "1024x768-32" gives depth 32
    // with format -1. "1024x768-rgb32" fails the end check, because '3' follows "rgb".
    if (*cursor == '-') {
        cursor++;
        if (text_begins_with(cursor, "rgb")) {
            pixel_format = 0;
            cursor += 3;
        } else if (text_begins_with(cursor, "bgr")) {
            pixel_format = 1;
            cursor += 3;
        } else if (is_decimal_digit(*cursor)) {
            depth = parse_unsigned(cursor, &cursor, 10);
        } else {
            return false;
        }
    }
    if (!ends_item(*cursor)) return false;

    // Every Resolution field is written here, so nothing from an earlier item leaks in; width
    // shares storage with mode in the union.
    display_request.kind = DisplayRequestKind::Resolution;
    display_request.width = static_cast<uint32_t>(width);
    display_request.height = static_cast<uint32_t>(height);
    display_request.pixel_format = pixel_format;
    display_request.depth = static_cast<uint8_t>(depth);
    *next = past_item_end(cursor);
    return true;
}

void scan_framebuffer_options(const char* items) {
    const char* pos = items;
    // Every pass consumes at least one item. An empty item, as in "auto,,list", fails all scanners
    // and the skip moves past its ',' alone.
    while (*pos != '\0') {
        const char* next = nullptr;
        if (scan_mode_number(pos, &next) || scan_resolution_request(pos, &next) ||
            scan_keyword(pos, "auto", DisplayRequestKind::Auto, &next) ||
            scan_keyword(pos, "list", DisplayRequestKind::List, &next)) {
            pos = next;
            continue;
        }
        // Not an item we know: skip it through its ','.
        while (!ends_item(*pos)) pos++;
        // Moves past the ',' so the next pass starts on the next item, or stays on the NUL to end
        // the loop.
        pos = past_item_end(pos);
    }
}
