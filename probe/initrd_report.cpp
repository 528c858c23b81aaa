// Reports "initrd.table" (absent or the record's address), "initrd.address",
// "initrd.length", "initrd.crc32" of the bytes and "initrd.memory" (whether
// the whole block lies in EfiLoaderData; check "initrd_memory" fails if not).
#include "initrd_report.h"

#include "config_table_lookup.h"
#include "crc32.h"
#include "memory_map_view.h"
#include "report.h"
#include "uefi/efi_guids.h"

namespace {

struct InitrdRecord {
    uint64_t address;
    uint64_t length;
};

}  // namespace

void report_initrd(const ProbeContext& context) {
    const uint64_t table = find_and_report_config_table(context, HALVO_EFI_INITRD_MEDIA_GUID, "initrd.table");
    if (table == 0) return;
    const auto* record = reinterpret_cast<const InitrdRecord*>(table);
    report_hex("initrd.address", record->address);
    report_dec("initrd.length", record->length);
    if (record->length == 0) return;
    if (context.memory_map_usable) {
        // The block spans whole 64 KiB units.
        const uint64_t end = record->address + ((record->length + 0xFFFF) & ~uint64_t{0xFFFF});
        const bool loader_data = range_has_type(context, record->address, end, EfiLoaderData);
        report_text("initrd.memory", loader_data ? "loader-data" : "other");
        if (!loader_data) report_failed_check("initrd_memory");
    }
    report_hex("initrd.crc32", crc32_of(reinterpret_cast<const void*>(record->address), record->length));
}
