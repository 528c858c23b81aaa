/*
 * Two rows, both extending PCR 9, each logging its description with the NUL counted.
 */
#include "initrd/measure_event.h"

const MeasuredEventDesc measured_event_table[MEASURED_EVENT_COUNT] = {
    {9, 0x8F3B22EC, sizeof("Halvo initrd"), "Halvo initrd"},
    {9, 0x8F3B22ED, sizeof("LOADED_IMAGE::LoadOptions"), "LOADED_IMAGE::LoadOptions"},
};

static_assert(sizeof("Halvo initrd") == 13);
static_assert(sizeof("LOADED_IMAGE::LoadOptions") == 26);
