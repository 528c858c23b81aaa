/*
 * Finds the reservation table among the configuration tables, where the lookup reports
 * "reservation.table" itself. It then reports the memory type under the head and the head's first
 * 16 bytes as hex; when the table is absent, nothing follows.
 */
#include "reservation_table_report.h"

#include "config_table_lookup.h"
#include "memory_map_report.h"
#include "report.h"
#include "uefi/efi_guids.h"

namespace {

constexpr size_t RESERVATION_HEAD_BYTES = 16;

}  // namespace

void report_reservation_table(const ProbeContext& context) {
    const uint64_t address = find_and_report_config_table(context, HALVO_EFI_RESERVATION_TABLE_GUID, "reservation.table");
    if (address == 0) return;
    report_type_at(context, "reservation.memory_type", address);
    ReportLine("reservation.bytes").hex_bytes(reinterpret_cast<const void*>(address), RESERVATION_HEAD_BYTES);
}
