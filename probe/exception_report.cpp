// Any exception ends the probe with a report instead of leaving the machine
// hung in the firmware's handler until the test's time-out.
#include <stdint.h>

#include "report.h"
#include "uart_pl011.h"

namespace {
bool handling;
}

extern "C" void probe_on_exception(uint64_t vector, uint64_t esr, uint64_t elr, uint64_t far) {
    if (handling) return;  // a fault while reporting one: just power off
    handling = true;
    uart_write_text("\r\n");  // end a line the fault may have cut short
    report_text("exception", "taken");
    report_hex("exception.vector", vector);
    report_hex("exception.esr", esr);
    report_hex("exception.elr", elr);
    report_hex("exception.far", far);
    report_failed_check("exception");
    report_end();
}
