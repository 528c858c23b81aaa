/*
 * Sizes the firmware's event log from its first and last entries, copies it into a zero-filled
 * pool table and installs that as a configuration table, together with the byte count of the
 * firmware's final-events table. Entry sizes come from tcg2_event_size for the crypto-agile format
 * and from tcg_pcr_event_size otherwise.
 */
#include "tables/event_log_table.h"

#include "firmware/console_log.h"
#include "firmware/memory_copy.h"
#include "firmware/system_table.h"
#include "tables/le_read.h"
#include "tables/tcg_event_size.h"

namespace {

// EFI_TCG2_FINAL_EVENTS_TABLE: u64 Version, u64 NumberOfEvents, events.
constexpr uint32_t FINAL_EVENTS_NUMBER_OF_EVENTS = 8;
constexpr uint32_t FINAL_EVENTS_EVENTS = 16;

// The bytes from first to the end of the last entry, or -1 when the log
// cannot be published.
int64_t log_length_of(uint32_t log_format, const void* first, const void* last) {
    // A null last entry means an empty log: length 0, and the table holds only its fields.
    if (!last) return 0;
    const uintptr_t start = reinterpret_cast<uintptr_t>(first);
    const uintptr_t last_entry = reinterpret_cast<uintptr_t>(last);
    // The span must be non-negative and fit 32 bits before the last entry's size is added: first
    // 0x1000, last 0x1400 and a 0x50-byte last entry give 0x450.
    if (last_entry < start || last_entry - start > UINT32_MAX) return -1;
    const uint32_t last_size =
        log_format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 ? tcg2_event_size(last, first) : tcg_pcr_event_size(last);
    const uint64_t length = (last_entry - start) + uint64_t{last_size};
    return length > UINT32_MAX ? -1 : static_cast<int64_t>(length);
}

}  // namespace

uint32_t final_events_length(const void* final_table, const void* header) {
    if (!final_table) return 0;
    const auto* table = static_cast<const uint8_t*>(final_table);
    const uint8_t* events = table + FINAL_EVENTS_EVENTS;
    uint32_t offset = 0;
    // The count comes from the four bytes at offset 8, taken as signed: a value that is negative
    // as int32_t walks nothing.
    for (int32_t left = static_cast<int32_t>(le32(table + FINAL_EVENTS_NUMBER_OF_EVENTS)); left > 0; left--) {
        const uint32_t size = tcg2_event_size(events + offset, header);
        // The length is 32-bit: it stops short rather than wrap.
        if (size == 0 || size > UINT32_MAX - offset) break;
        offset += size;
    }
    return offset;
}

void efi_install_event_log_table(uint32_t log_format, const void* first, const void* last, const void* final_table) {
    const int64_t length = log_length_of(log_format, first, last);
    if (length < 0) return;
    const uint32_t log_length = static_cast<uint32_t>(length);

    EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
    const UINTN size = UINTN{log_length} + EVENT_LOG_TABLE_EXTRA_BYTES;
    EventLogTable* table = nullptr;
    if (EFI_ERROR(bs->AllocatePool(EfiACPIReclaimMemory, size, reinterpret_cast<void**>(&table)))) {
        efi_log(LOG_ERROR "ERROR: Unable to allocate memory for event log\n");
        return;
    }
    const uint32_t final_length = final_events_length(final_table, first);

    fill_memory(table, 0, size);
    table->log_length = log_length;
    table->final_events_length = final_length;
    table->log_format = static_cast<uint8_t>(log_format);
    copy_memory(table->log_bytes, first, log_length);
    // When the install fails, the table is freed without a message, and nothing is published.
    if (bs->InstallConfigurationTable(&HALVO_EFI_EVENT_LOG_TABLE_GUID, table) != EFI_SUCCESS) bs->FreePool(table);
}
