// The probe's report on the serial line, made for a test harness to parse:
//
//   PROBE BEGIN
//   PROBE <key>=<value>        one item per line
//   PROBE END ok               or: PROBE END fail <check> <check> ...
//
// Keys are words such as "chosen.kaslr-seed" or "config_table.3"; values are
// printable ASCII, with a backslash and every byte outside 0x20..0x7e written
// as \xNN. A check that fails names itself on the END line; items that only
// describe what the probe found leave judging to the tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

class ReportLine {
public:
    explicit ReportLine(const char* key);
    ReportLine(const char* key, uint64_t index);  // key "<key>.<index>"
    ~ReportLine();
    ReportLine(const ReportLine&) = delete;
    ReportLine& operator=(const ReportLine&) = delete;

    ReportLine& text(const char* value);
    ReportLine& hex(uint64_t value);  // 0x followed by lower-case digits
    ReportLine& dec(uint64_t value);
    ReportLine& escaped(const void* data, size_t length);
    ReportLine& hex_bytes(const void* data, size_t length);  // two digits per byte, in memory order
};

void report_hex(const char* key, uint64_t value);
void report_dec(const char* key, uint64_t value);
void report_text(const char* key, const char* value);
void report_yes_no(const char* key, bool value);

void report_begin();
// Records a failed check for the END line; the same name is recorded once.
void report_failed_check(const char* check);
bool report_has_failures();
void report_end();
