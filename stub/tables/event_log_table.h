// The event-log configuration table: a copy of the firmware's measurement
// event log (TPM or confidential-computing) for the kernel, with the length
// of the final events that the firmware had already logged when the copy
// was made.
#pragma once

#include <stdint.h>

#include "uefi/efi.h"

// Published under HALVO_EFI_EVENT_LOG_TABLE_GUID in EfiACPIReclaimMemory
// pool of 12 + log_length bytes, zero-filled first, so three zero bytes
// follow the log.
struct __attribute__((packed)) EventLogTable {
    uint32_t log_length;           // bytes in log_bytes
    uint32_t final_events_length;  // bytes of final events already logged at the copy
    uint8_t log_format;            // EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 or _TCG_2
    uint8_t log_bytes[];           // from the first event to the end of the last one counted
};
static_assert(sizeof(EventLogTable) == 9);
constexpr uint32_t EVENT_LOG_TABLE_EXTRA_BYTES = 12;  // the fields and three zero bytes

// Finds the log (EFI_TCG2_PROTOCOL in the crypto-agile format, then in the
// TCG 1.2 format; without a TPM EFI_CC_MEASUREMENT_PROTOCOL) and has it
// published. Prints nothing unless the table cannot be allocated.
void efi_collect_event_log();

// Copies the log whose first entry is at first and last entry at last
// (null for an empty log) into a new table and installs it. log_format is
// 1 or 2; final_table is the firmware's final-events table or null. A last
// entry that cannot be sized is left out; a log that does not fit the
// table's 32-bit length, or whose last entry lies before its first, is not
// published.
void efi_install_event_log_table(uint32_t log_format, const void* first, const void* last, const void* final_table);

// Bytes of final events in an EFI_TCG2_FINAL_EVENTS_TABLE (or the
// identically laid out EFI_CC_FINAL_EVENTS_TABLE), sized with the log's
// first event as header: the walk stops at an event that cannot be sized.
uint32_t final_events_length(const void* final_table, const void* header);
