/*
 * Writes report lines to the UART and gathers the names of failed checks in a fixed buffer for the
 * END line. A ReportLine prints "PROBE <key>=" when built and "\r\n" when destroyed, so a
 * temporary chained within one expression makes exactly one line. Each failed name is kept once,
 * in the order it first failed.
 */
#include "report.h"

#include "uart_pl011.h"

namespace {

constexpr size_t FAILED_CHECKS_CAPACITY = 512;
// Names are separated by single spaces, with no terminator; failed_checks_length counts the bytes
// used.
char failed_checks[FAILED_CHECKS_CAPACITY];  // space-separated names
size_t failed_checks_length;

void put_char(char c) { uart_write(&c, 1); }

void put_hex_digits(uint64_t value, int digits) {
    // Prints exactly digits nibbles, leading zeros included: 0x5 with 2 digits gives "05".
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) put_char("0123456789abcdef"[(value >> shift) & 0xf]);
}

bool same_text(const char* a, size_t length, const char* b) {
    for (size_t i = 0; i < length; i++)
        if (b[i] != a[i]) return false;
    // b must end right after length, so a check "fill" does not match a recorded "filler", and
    // "filler_x" does not match it either.
    return b[length] == '\0';
}

bool already_recorded(const char* check) {
    size_t start = 0;
    // The loop runs to i == length inclusive, so the last name, which has no space after it, is
    // compared too.
    for (size_t i = 0; i <= failed_checks_length; i++) {
        if (i == failed_checks_length || failed_checks[i] == ' ') {
            if (same_text(failed_checks + start, i - start, check)) return true;
            start = i + 1;
        }
    }
    return false;
}

}  // namespace

ReportLine::ReportLine(const char* key) {
    uart_write_text("PROBE ");
    uart_write_text(key);
    put_char('=');
}

ReportLine::ReportLine(const char* key, uint64_t index) {
    uart_write_text("PROBE ");
    uart_write_text(key);
    put_char('.');
    dec(index);
    put_char('=');
}

ReportLine::~ReportLine() { uart_write_text("\r\n"); }

ReportLine& ReportLine::text(const char* value) {
    uart_write_text(value);
    return *this;
}

ReportLine& ReportLine::hex(uint64_t value) {
    int digits = 1;
    while (digits < 16 && (value >> (digits * 4)) != 0) digits++;
    uart_write_text("0x");
    put_hex_digits(value, digits);
    return *this;
}

ReportLine& ReportLine::dec(uint64_t value) {
    char digits[20];
    int count = 0;
    do {
        // Digits come out least significant first and are printed reversed; 20 places hold the
        // largest uint64_t value.
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) put_char(digits[--count]);
    return *this;
}

ReportLine& ReportLine::escaped(const void* data, size_t length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; i++) {
        const uint8_t b = bytes[i];
        // The backslash is escaped too, so every "\x" in a value starts an escape.
        if (b < 0x20 || b > 0x7e || b == '\\') {
            uart_write_text("\\x");
            put_hex_digits(b, 2);
        } else {
            put_char(static_cast<char>(b));
        }
    }
    return *this;
}

ReportLine& ReportLine::hex_bytes(const void* data, size_t length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; i++) put_hex_digits(bytes[i], 2);
    return *this;
}

void report_hex(const char* key, uint64_t value) { ReportLine(key).hex(value); }
void report_dec(const char* key, uint64_t value) { ReportLine(key).dec(value); }
void report_text(const char* key, const char* value) { ReportLine(key).text(value); }
void report_yes_no(const char* key, bool value) { ReportLine(key).text(value ? "yes" : "no"); }

void report_begin() { uart_write_text("\r\nPROBE BEGIN\r\n"); }

void report_failed_check(const char* check) {
    if (already_recorded(check)) return;
    size_t length = 0;
    while (check[length]) length++;
    const size_t needed = length + (failed_checks_length ? 1 : 0);
    // A name that would not fit in the 512 bytes is not recorded. needed counts the separating
    // space only when a name is already there.
    if (failed_checks_length + needed > FAILED_CHECKS_CAPACITY) return;
    if (failed_checks_length) failed_checks[failed_checks_length++] = ' ';
    for (size_t i = 0; i < length; i++) failed_checks[failed_checks_length++] = check[i];
}

bool report_has_failures() { return failed_checks_length != 0; }

void report_end() {
    if (failed_checks_length == 0) {
        uart_write_text("PROBE END ok\r\n");
        return;
    }
    uart_write_text("PROBE END fail ");
    uart_write(failed_checks, failed_checks_length);
    uart_write_text("\r\n");
}
