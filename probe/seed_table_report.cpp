#include "seed_table_report.h"

#include "config_table_lookup.h"
#include "memory_map_report.h"
#include "report.h"
#include "uefi/efi_guids.h"

namespace {

// More than the stub gathers from its three sources on these machines;
// keeps a garbage length from flooding the serial line.
constexpr uint32_t MAX_REPORTED_SEED_BYTES = 4096;

}  // namespace

void report_seed_table(const ProbeContext& context) {
    const uint64_t address = find_and_report_config_table(context, HALVO_EFI_SEED_TABLE_GUID, "seed.table");
    if (address == 0) return;
    report_type_at(context, "seed.memory_type", address);
    const auto* table = reinterpret_cast<const uint8_t*>(address);
    const uint32_t length = *reinterpret_cast<const uint32_t*>(table);
    report_dec("seed.length", length);
    if (length > MAX_REPORTED_SEED_BYTES) {
        report_failed_check("seed_table_length");
        return;
    }
    ReportLine("seed.bytes").hex_bytes(table + 4, length);
}
