// Walking a crypto-agile TCG event log (a spec-ID event, then TCG_PCR_EVENT2
// entries) within known bounds. The probe's own reading, independent of the
// stub's, so that each checks the other.
#pragma once

#include <stdint.h>

struct AgileLogHeader {
    const uint8_t* digest_sizes;  // {u16 algorithmId, u16 digestSize} entries
    uint32_t algorithms;
    uint32_t size;  // of the spec-ID event itself
};

// False unless the first room bytes at log start with a spec-ID event that
// fits in them.
bool read_agile_header(const uint8_t* log, uint64_t room, AgileLogHeader* header);

// One TCG_PCR_EVENT2 and where its fields are.
struct AgileEvent {
    uint32_t pcr;
    uint32_t type;
    uint32_t size;  // the whole event
    const uint8_t* data;
    uint32_t data_size;
};

// False when the event at event does not fit in room bytes or names an
// algorithm the header lacks.
bool read_agile_event(const AgileLogHeader& header, const uint8_t* event, uint64_t room, AgileEvent* out);

uint32_t read_le32(const uint8_t* p);
