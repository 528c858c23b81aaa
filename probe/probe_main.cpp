// The probe kernel: entered by the boot stub like a real kernel, it reports
// on the serial line what it was handed and then powers the machine off.
// Each section of the report is one function; a new item (another table, a
// new /chosen property) is a new function called here.
#include "cpu_report.h"
#include "devicetree_report.h"
#include "event_log_report.h"
#include "harness_wait.h"
#include "image_report.h"
#include "initrd_report.h"
#include "memory_map_report.h"
#include "probe_context.h"
#include "report.h"
#include "reservation_table_report.h"
#include "seed_table_report.h"
#include "screen_report.h"
#include "system_table_report.h"

extern "C" void probe_main(uint64_t x0, uint64_t x1, uint64_t x2, uint64_t x3, uint64_t zero_bytes_clean) {
    report_begin();
    report_entry_registers(x0, x1, x2, x3);
    report_image(zero_bytes_clean);
    report_cpu_state();

    ProbeContext context{};
    context.devicetree_address = x0;
    report_devicetree(context);
    report_memory_map(context);
    report_system_table(context);
    report_seed_table(context);
    report_event_log(context);
    report_screen(context);
    report_initrd(context);
    report_reservation_table(context);

    wait_for_harness_if_asked(context);
    report_end();
}
