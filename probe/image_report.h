// What the probe finds about its own image: where the stub put it, and
// whether all of it arrived (the filler intact, the zero-filled part zero).
#pragma once

#include <stdint.h>

// zero_bytes_clean: how many bytes of the zero-filled part the entry found
// zero before the first non-zero word, checked before anything wrote there.
void report_image(uint64_t zero_bytes_clean);
