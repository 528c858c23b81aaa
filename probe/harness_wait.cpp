#include "harness_wait.h"

#include <libfdt.h>
#include "report.h"
#include "uart_pl011.h"

namespace {

// Long enough for a screendump on a loaded machine, short enough that a
// harness that never answers cannot hold a boot for long.
constexpr uint32_t HARNESS_WAIT_MS = 15000;
constexpr char WAIT_OPTION[] = "probe.wait=";
constexpr size_t WAIT_OPTION_LENGTH = sizeof(WAIT_OPTION) - 1;
constexpr size_t WHAT_CAPACITY = 64;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The value of the first "probe.wait=" word of text (length bytes), copied
// NUL-terminated into what; false when there is none.
bool find_wait_word(const char* text, size_t length, char (&what)[WHAT_CAPACITY]) {
    size_t i = 0;
    while (i < length) {
        while (i < length && blank(text[i])) i++;
        const size_t word = i;
        while (i < length && !blank(text[i]) && text[i] != '\0') i++;
        if (i - word > WAIT_OPTION_LENGTH) {
            bool matches = true;
            for (size_t k = 0; k < WAIT_OPTION_LENGTH; k++) matches &= text[word + k] == WAIT_OPTION[k];
            const size_t value_length = i - word - WAIT_OPTION_LENGTH;
            if (matches && value_length < WHAT_CAPACITY) {
                for (size_t k = 0; k < value_length; k++) what[k] = text[word + WAIT_OPTION_LENGTH + k];
                what[value_length] = '\0';
                return true;
            }
        }
        if (i < length && text[i] == '\0') return false;
    }
    return false;
}

}  // namespace

bool report_wait_for_harness(const char* what) {
    // Bytes that came earlier (keys the harness typed for the firmware) are
    // not the answer.
    uart_discard_input();
    uart_write_text("PROBE WAIT ");
    uart_write_text(what);
    uart_write_text("\r\n");
    uint8_t answer = 0;
    if (uart_read_byte(&answer, HARNESS_WAIT_MS)) return true;
    report_text("harness_wait", "timeout");
    report_failed_check("harness_wait");
    return false;
}

void wait_for_harness_if_asked(const ProbeContext& context) {
    if (!context.devicetree) return;
    const int chosen = fdt_subnode_offset(context.devicetree, 0, "chosen");
    if (chosen < 0) return;
    int length = 0;
    const char* text = static_cast<const char*>(fdt_getprop(context.devicetree, chosen, "bootargs", &length));
    if (!text || length <= 0) return;
    char what[WHAT_CAPACITY];
    if (find_wait_word(text, static_cast<size_t>(length), what)) report_wait_for_harness(what);
}
