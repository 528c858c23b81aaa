// Measurement of a buffer into the platform's measured-boot chain as a tagged
// event, through EFI_TCG2_PROTOCOL or, in confidential-computing guests
// without it, EFI_CC_MEASUREMENT_PROTOCOL.
#pragma once

#include <stdint.h>

#include "uefi/efi.h"

// What one kind of measured buffer is logged as. The description is stored
// inline, not as a pointer, so the table needs no relocation.
struct MeasuredEventDesc {
    uint32_t target_pcr;
    uint32_t event_tag_id;
    uint32_t description_size;  // bytes of description logged, its NUL included
    char description[52];       // NUL-terminated, zero-filled
};

// Indexes into measured_event_table.
constexpr uint32_t MEASURED_INITRD = 0;
constexpr uint32_t MEASURED_LOAD_OPTIONS = 1;
constexpr uint32_t MEASURED_EVENT_COUNT = 2;

extern const MeasuredEventDesc measured_event_table[MEASURED_EVENT_COUNT];

// Has the firmware hash size bytes at data, extend the row's register with
// the hash and log the row's tagged event. Returns EFI_SUCCESS once measured
// and logged; EFI_UNSUPPORTED, silently, when neither protocol exists;
// otherwise the failing status, after a warning. Keeps no state.
EFI_STATUS efi_measure_event_data(const void* data, uint64_t size, uint32_t index);
