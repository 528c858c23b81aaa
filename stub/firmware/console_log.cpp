/*
 * Drops levelled messages at or above the threshold, formats the rest into a stack buffer and
 * writes it as UTF-8 to the console.
 */
#include "firmware/console_log.h"

#include <stdarg.h>

#include "firmware/console_write.h"
#include "firmware/format_text.h"

int32_t stub_log_threshold = 5;

namespace {

constexpr char MARKER_BYTE = 0x01;
constexpr uint64_t MESSAGE_BUFFER_BYTES = 256;

}  // namespace

char log_marker_level(const char* fmt) {
    const char level = fmt[1];
    if ((level >= '0' && level <= '7') || level == 'c') return level;
    return 0;
}

int32_t efi_log(const char* fmt, ...) {
    const char marker = fmt[0] == MARKER_BYTE ? log_marker_level(fmt) : 0;
    const int32_t digit = marker - '0';
    // Continuation and unmarked text get level -1, so the threshold test never drops them.
    const int32_t level = digit >= 0 && digit <= 9 ? digit : -1;

    // With threshold 4, an error (3) prints and a warning (4) does not.
    if (stub_log_threshold <= level) return 0;
    if (level != -1) efi_con_out_write_utf8("EFI stub: ");
    const char* text = marker ? fmt + 2 : fmt;

    char message[MESSAGE_BUFFER_BYTES];
    va_list args;
    va_start(args, fmt);
    const int32_t count = format_text_va(message, sizeof message, text, args);
    va_end(args);

    efi_con_out_write_utf8(message);
    // The cast makes a negative count also count as truncated.
    if (static_cast<uint32_t>(count) > MESSAGE_BUFFER_BYTES - 1) {
        efi_con_out_write_utf8("[Message truncated]\n");
        return -1;
    }
    return count;
}
