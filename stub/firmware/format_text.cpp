/*
 * Implements printf-style formatting into a bounded buffer. format_text_va walks the format and
 * copies literal bytes into a FormatSink, which counts every byte even past the buffer. Each '%'
 * directive goes to format_conversion, which parses flags, width, precision and length into a
 * Directive, drops flags that do not apply to the conversion, and hands off to format_integer or
 * format_text_field. Every helper receives a pointer to one va_list copy, so each argument
 * consumed advances the list for the next directive. The NUL is stored only after all output has
 * been produced.
 */
#include "firmware/format_text.h"

#include <string.h>

#include "firmware/format_digits.h"
#include "firmware/format_sink.h"
#include "firmware/format_utf16.h"

namespace {

constexpr uint8_t FMT_PAD_ZERO = 0x01;
constexpr uint8_t FMT_SIGNED = 0x02;
constexpr uint8_t FMT_FORCE_PLUS = 0x04;
constexpr uint8_t FMT_SPACE_SIGN = 0x08;
constexpr uint8_t FMT_LEFT_ALIGN = 0x10;
constexpr uint8_t FMT_LOWER_HEX = 0x20;  // the ASCII case bit, OR-ed into digits
constexpr uint8_t FMT_ALT_FORM = 0x40;
// Set for %lc and %ls; selects UTF-16 input converted to UTF-8.
constexpr uint8_t FMT_UTF16_TEXT = 0x80;

constexpr int32_t NO_PRECISION = -1;
// Used as the strnlen and measuring bound when no precision is given.
constexpr int64_t UNLIMITED_TEXT = 0x7FFFFFFF;

enum class LengthModifier : uint8_t { none, hh, h, l, ll };

// Built by format_conversion and passed by value, so a formatter can change its flags and
// precision without affecting anything else.
struct Directive {
    uint8_t flags;
    int32_t width;
    int32_t precision;  // negative: none
    LengthModifier length;
};

// A width or precision at the cursor: decimal digits (accumulated modulo
// 2^32), '*' (the next int argument), or nothing (0, cursor unchanged).
int32_t fmt_read_count(const char** cursor, va_list* args) {
    const char* p = *cursor;
    if (*p == '*') {
        *cursor = p + 1;
        // A negative '*' argument is handled by the caller: as a width it means left alignment, as
        // a precision it means none.
        return va_arg(*args, int);
    }
    uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; p++) value = value * 10 + static_cast<uint32_t>(*p - '0');
    *cursor = p;
    return static_cast<int32_t>(value);
}

// Only one of pad_before and pad_after emits spaces, depending on FMT_LEFT_ALIGN; a zero or
// negative remainder pads nothing.
void pad_before(FormatSink& sink, const Directive& directive, int64_t remaining) {
    if (remaining > 0 && !(directive.flags & FMT_LEFT_ALIGN)) sink.repeat(' ', remaining);
}

void pad_after(FormatSink& sink, const Directive& directive, int64_t remaining) {
    if (remaining > 0 && (directive.flags & FMT_LEFT_ALIGN)) sink.repeat(' ', remaining);
}

// Reads an argument whose size is chosen by the length modifier and emits, in order, leading
// spaces, sign, "0x" prefix, zero fill, digits and trailing spaces.
void format_integer(FormatSink& sink, Directive directive, char conversion, va_list* args) {
    uint32_t base = 10;
    if (conversion == 'o') base = 8;
    if (conversion == 'x' || conversion == 'X' || conversion == 'p') base = 16;
    if (conversion == 'x' || conversion == 'p') directive.flags |= FMT_LOWER_HEX;

    uint64_t magnitude;
    char sign = 0;
    if (conversion == 'p') {
        magnitude = reinterpret_cast<uintptr_t>(va_arg(*args, void*));
        // By default a pointer shows 16 hexadecimal digits; '#' adds "0x".
        if (directive.precision < 0) directive.precision = 16;
    } else if (directive.flags & FMT_SIGNED) {
        int64_t value;
        switch (directive.length) {
            // hh and h truncate the promoted int and then sign-extend, so 0x1FF under hh becomes
            // -1.
            case LengthModifier::hh: value = static_cast<int8_t>(va_arg(*args, int)); break;
            case LengthModifier::h: value = static_cast<int16_t>(va_arg(*args, int)); break;
            case LengthModifier::l:
            case LengthModifier::ll: value = va_arg(*args, long long); break;
            default: value = va_arg(*args, int); break;
        }
        // Negated in unsigned arithmetic: the most negative value becomes 2^63.
        magnitude = static_cast<uint64_t>(value);
        if (value < 0) {
            magnitude = 0 - magnitude;
            sign = '-';
        } else if (directive.flags & FMT_FORCE_PLUS) {
            sign = '+';
        } else if (directive.flags & FMT_SPACE_SIGN) {
            sign = ' ';
        }
    } else {
        switch (directive.length) {
            case LengthModifier::hh: magnitude = static_cast<uint8_t>(va_arg(*args, int)); break;
            case LengthModifier::h: magnitude = static_cast<uint16_t>(va_arg(*args, int)); break;
            case LengthModifier::l:
            case LengthModifier::ll: magnitude = va_arg(*args, unsigned long long); break;
            default: magnitude = va_arg(*args, unsigned int); break;
        }
    }

    // 22 bytes hold the longest case, the octal form of 2^64-1.
    char scratch[22];
    char* const end = scratch + sizeof scratch;
    const char* digits = format_unsigned_digits(end, magnitude, base, directive.flags & FMT_LOWER_HEX);
    const int64_t digit_count = end - digits;

    // The default precision of 1 makes zero print as a single '0' through the zero fill below; an
    // explicit precision of 0 prints no digits at all for zero.
    int64_t shown = directive.precision < 0 ? 1 : directive.precision;
    if (shown < digit_count) shown = digit_count;

    int64_t prefix_columns = 0;
    if (directive.flags & FMT_ALT_FORM) {
        if (base == 8) {
            // '#' with octal guarantees a leading zero: 8 gives digits "10", shown grows from 2 to
            // 3, and the output is "010".
            if (digit_count == shown) shown++;
        } else if (base == 16 && shown > 0) {
            prefix_columns = 2;
        }
    }
    const int64_t sign_columns = sign ? 1 : 0;
    const int64_t field = static_cast<int64_t>(directive.width) - sign_columns - prefix_columns;
    // Zero padding widens the digit area to the field, so zeros land between the sign or prefix
    // and the digits. For example, %08d of -42 gives field 7 and the output "-0000042".
    if ((directive.flags & FMT_PAD_ZERO) && shown < field) shown = field;
    // Negative when the content is wider than the width; the padding helpers then emit nothing.
    const int64_t remaining = field - shown;

    pad_before(sink, directive, remaining);
    if (sign) sink.put(sign);
    if (prefix_columns) {
        sink.put('0');
        // 'X' | 0x20 is 'x', so the prefix follows the letter case of the digits.
        sink.put(static_cast<char>('X' | (directive.flags & FMT_LOWER_HEX)));
    }
    sink.repeat('0', shown - digit_count);
    for (const char* p = digits; p < end; p++) sink.put(*p);
    pad_after(sink, directive, remaining);
}

// Takes a byte string, a single byte or UTF-16 text, measures what fits within the precision, and
// pads by width counted in output bytes (UTF-8 bytes for wide text).
void format_text_field(FormatSink& sink, Directive directive, char conversion, va_list* args) {
    char byte_scratch;
    CHAR16 unit_scratch[2];
    const char* narrow = nullptr;
    const CHAR16* wide = nullptr;
    int64_t limit = directive.precision < 0 ? UNLIMITED_TEXT : directive.precision;

    if (conversion == 'c') {
        if (directive.flags & FMT_UTF16_TEXT) {
            unit_scratch[0] = static_cast<CHAR16>(va_arg(*args, int) & 0xFFFF);
            unit_scratch[1] = 0;
            wide = unit_scratch;
            limit = UNLIMITED_TEXT;  // the precision does not apply to characters
        } else {
            byte_scratch = static_cast<char>(va_arg(*args, int));
            narrow = &byte_scratch;
        }
    } else if (directive.flags & FMT_UTF16_TEXT) {
        wide = va_arg(*args, const CHAR16*);
        // A null UTF-16 pointer switches to the narrow path; "(null)" appears only if the
        // precision allows all six bytes, otherwise nothing is printed.
        if (!wide) narrow = limit >= 6 ? "(null)" : "";
    } else {
        narrow = va_arg(*args, const char*);
        if (!narrow) narrow = limit >= 6 ? "(null)" : "";
    }

    int64_t length;
    // A narrow %c always produces one byte, whatever the precision.
    if (conversion == 'c' && narrow) {
        length = 1;  // a 0 byte is produced like any other
    } else if (narrow) {
        // strnlen stops at the precision, so an unterminated array is read no further than that
        // bound.
        length = static_cast<int64_t>(strnlen(narrow, static_cast<size_t>(limit)));
    } else {
        length = static_cast<int64_t>(utf16_measure_utf8(wide, limit));
    }

    const int64_t remaining = static_cast<int64_t>(directive.width) - length;
    pad_before(sink, directive, remaining);
    if (narrow) {
        for (int64_t i = 0; i < length; i++) sink.put(narrow[i]);
    } else {
        // Passing the measured length makes the writer produce exactly the byte count used for
        // padding.
        utf16_write_utf8(sink, wide, static_cast<uint64_t>(length));
    }
    pad_after(sink, directive, remaining);
}

// Reads one directive after its '%' and produces it.
// Returns false when the conversion character is not one of ours: the
// output then ends there.
bool format_conversion(FormatSink& sink, const char** cursor, va_list* args) {
    const char* p = *cursor;
    Directive directive = {0, 0, NO_PRECISION, LengthModifier::none};

    // Flags may repeat and appear in any order.
    for (;; p++) {
        if (*p == '-') directive.flags |= FMT_LEFT_ALIGN;
        else if (*p == '+') directive.flags |= FMT_FORCE_PLUS;
        else if (*p == ' ') directive.flags |= FMT_SPACE_SIGN;
        else if (*p == '#') directive.flags |= FMT_ALT_FORM;
        else if (*p == '0') directive.flags |= FMT_PAD_ZERO;
        else break;
    }

    directive.width = fmt_read_count(&p, args);
    if (directive.width < 0) {
        directive.flags |= FMT_LEFT_ALIGN;
        // Negated in unsigned arithmetic: -2^31 has no positive magnitude
        // and stays negative, which pads nothing.
        directive.width = static_cast<int32_t>(0u - static_cast<uint32_t>(directive.width));
    }

    if (*p == '.') {
        p++;
        directive.precision = fmt_read_count(&p, args);
        // An explicit precision cancels '0' padding; a negative '*' precision falls back to none.
        if (directive.precision >= 0) directive.flags &= static_cast<uint8_t>(~FMT_PAD_ZERO);
        else directive.precision = NO_PRECISION;
    }

    // Only h, hh, l and ll are recognised; any other letter reaches the switch as the conversion
    // and ends the output.
    if (*p == 'h') {
        p++;
        directive.length = LengthModifier::h;
        if (*p == 'h') {
            p++;
            directive.length = LengthModifier::hh;
        }
    } else if (*p == 'l') {
        p++;
        directive.length = LengthModifier::l;
        if (*p == 'l') {
            p++;
            directive.length = LengthModifier::ll;
        }
    }

    // '-' wins over '0'.
    if (directive.flags & FMT_LEFT_ALIGN) directive.flags &= static_cast<uint8_t>(~FMT_PAD_ZERO);

    const char conversion = *p;
    switch (conversion) {
        case 'd':
        case 'i':
            directive.flags |= FMT_SIGNED;
            // '+' wins over ' '.
            if (directive.flags & FMT_FORCE_PLUS) directive.flags &= static_cast<uint8_t>(~FMT_SPACE_SIGN);
            directive.flags &= static_cast<uint8_t>(~FMT_ALT_FORM);
            format_integer(sink, directive, conversion, args);
            break;
        case 'u':
            // %u never shows a sign or prefix.
            directive.flags &= static_cast<uint8_t>(~(FMT_ALT_FORM | FMT_FORCE_PLUS | FMT_SPACE_SIGN));
            format_integer(sink, directive, conversion, args);
            break;
        case 'o':
        case 'x':
        case 'X':
        case 'p':
            directive.flags &= static_cast<uint8_t>(~(FMT_FORCE_PLUS | FMT_SPACE_SIGN));
            format_integer(sink, directive, conversion, args);
            break;
        case 'c':
        case 's':
            // Text fields are padded with spaces only.
            directive.flags &= FMT_LEFT_ALIGN;
            // Only a single 'l' selects UTF-16; "ll" stays narrow.
            if (directive.length == LengthModifier::l) directive.flags |= FMT_UTF16_TEXT;
            format_text_field(sink, directive, conversion, args);
            break;
        default:
            // The cursor is left unchanged, and the caller stops formatting.
            return false;
    }
    *cursor = p + 1;
    return true;
}

}  // namespace

int32_t format_text_va(char* buf, uint64_t size, const char* fmt, va_list args) {
    FormatSink sink = {buf, size, 0};
    va_list ap;
    // The copy is consumed through a pointer, so the caller's list is not advanced.
    va_copy(ap, args);

    const char* p = fmt;
    while (*p) {
        if (*p != '%') {
            sink.put(*p++);
            continue;
        }
        p++;
        if (*p == '%') {
            sink.put('%');
            p++;
            continue;
        }
        // A '%' at the very end of the format also lands here: the NUL is read as the conversion
        // and the loop stops.
        if (!format_conversion(sink, &p, &ap)) break;
    }
    va_end(ap);

    // The terminator goes at min(pos, size - 1). With size 4 and output "hello", pos is 5 and the
    // buffer holds "hel".
    if (size != 0) buf[sink.pos < size - 1 ? sink.pos : size - 1] = 0;
    return static_cast<int32_t>(static_cast<uint32_t>(sink.pos));
}

int32_t format_text(char* buf, uint64_t size, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int32_t count = format_text_va(buf, size, fmt, args);
    va_end(args);
    return count;
}
