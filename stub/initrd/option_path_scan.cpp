/*
 * Scans raw 16-bit load options for an option's bytes and copies out the path after each match,
 * without any firmware calls.
 */
#include "initrd/option_path_scan.h"

#include <string.h>

#include "initrd/file_info_buffer.h"

bool find_option_occurrence(const CHAR16* text, uint64_t units, const void* option, uint64_t option_bytes,
                            uint64_t* after) {
    const uint64_t k = option_bytes / sizeof(CHAR16);
    // Starting at k keeps text + (i - k) inside the text and leaves i, the unit right after the
    // match, within it too.
    for (uint64_t i = k; i < units; i++) {
        if (memcmp(text + (i - k), option, option_bytes) == 0) {
            *after = i;
            return true;
        }
    }
    return false;
}

uint64_t take_option_path(const CHAR16* text, uint64_t units, uint64_t from, CHAR16* name) {
    uint64_t i = from;
    while (i < units && (text[i] == '/' || text[i] == '\\')) i++;
    uint64_t copied = 0;
    while (copied < FILE_PATH_MAX_UNITS && i < units) {
        const CHAR16 unit = text[i++];
        if (unit == 0 || unit == ' ' || unit == '\n') break;
        name[copied++] = unit;
    }
    name[copied] = 0;
    return i;
}

void use_backslash_separators(CHAR16* name) {
    for (; *name; name++)
        if (*name == '/') *name = '\\';
}

void load_options_hook(const void** options, uint64_t* size) {
    (void)options;
    (void)size;
}
