// The graphics request taken from the "efifb:" items of the option "video".
// The option scanner fills it before the kernel is decompressed; the display
// selection reads it afterwards. It holds no pointer into the command line,
// so the scanner's working copy may be freed once the scan is over.
#pragma once

#include <stdint.h>

enum class DisplayRequestKind : uint32_t {
    None = 0,        // keep the current mode
    ModeNumber = 1,  // "mode=N"
    Resolution = 2,  // WxH with an optional "-rgb", "-bgr" or "-depth" suffix
    Auto = 3,        // "auto": the largest usable mode
    List = 4,        // "list": print the modes and wait for a key
};

struct DisplayRequest {
    DisplayRequestKind kind;
    union {
        uint32_t mode;   // for ModeNumber
        uint32_t width;  // for Resolution
    };
    uint32_t height;
    int32_t pixel_format;  // -1 any, 0 red-green-blue, 1 blue-green-red
    uint8_t depth;         // bits per pixel, 0 any
};

// Zero when the image is loaded: kind None. Fields that the current kind does
// not use keep whatever earlier items left in them.
extern DisplayRequest display_request;

// True when text begins with prefix (case-sensitive); an empty prefix always
// matches.
bool text_begins_with(const char* text, const char* prefix);

// Parses one resolution item (WxH, WxH-rgb, WxH-bgr or WxH-depth) ending at a
// ',' or the NUL. On success fills display_request, sets *next behind the
// item and its ',' and returns true; otherwise changes nothing.
bool scan_resolution_request(const char* item, const char** next);

// Applies the ','-separated items that follow "efifb:", left to right; items
// that do not parse are skipped in silence.
void scan_framebuffer_options(const char* items);
