// Sizing events of the TCG measurement logs (TCG PC Client Platform
// Firmware Profile): the TCG_PCR_EVENT of a TCG 1.2 log and the
// TCG_PCR_EVENT2 of a crypto-agile log. The stub knows a log only by the
// addresses of its entries, so every size is checked against bounds that a
// log in these formats always meets; data outside them cannot be sized.
#pragma once

#include <stdint.h>

// Offsets within a TCG_PCR_EVENT.
constexpr uint32_t TCG_PCR_EVENT_PCR_INDEX = 0;
constexpr uint32_t TCG_PCR_EVENT_EVENT_TYPE = 4;
constexpr uint32_t TCG_PCR_EVENT_DIGEST = 8;
constexpr uint32_t TCG_PCR_EVENT_DIGEST_BYTES = 20;
constexpr uint32_t TCG_PCR_EVENT_EVENT_SIZE = 28;
constexpr uint32_t TCG_PCR_EVENT_HEADER_BYTES = 32;  // the event data follows

// Offsets within a TCG_PCR_EVENT2.
constexpr uint32_t TCG_PCR_EVENT2_DIGEST_COUNT = 8;
constexpr uint32_t TCG_PCR_EVENT2_DIGESTS = 12;

// Offsets within TCG_EfiSpecIDEventStruct, the data of a crypto-agile log's
// first event.
constexpr uint32_t SPEC_ID_SIGNATURE_BYTES = 16;
constexpr uint32_t SPEC_ID_NUMBER_OF_ALGORITHMS = 24;
constexpr uint32_t SPEC_ID_DIGEST_SIZES = 28;  // {u16 algorithmId, u16 digestSize} each
constexpr uint32_t SPEC_ID_DIGEST_SIZE_ENTRY = 4;

constexpr uint32_t EV_NO_ACTION = 3;

// Bounds that logs in the TCG formats always meet.
// Algorithms a log lists: the TCG registry holds fewer than 20 hash
// algorithms; a log lists each active bank once.
constexpr uint32_t TCG_LOG_MAX_ALGORITHMS = 64;
// The longest digest of a TCG hash algorithm: SHA-512 and SHA3-512.
constexpr uint32_t TCG_LOG_MAX_DIGEST_BYTES = 64;
// Event data: the largest events firmware logs (Secure Boot databases,
// certificate chains) are tens of KiB, and whole logs a few hundred.
constexpr uint32_t TCG_LOG_MAX_EVENT_DATA_BYTES = 16u << 20;

// The byte size of the crypto-agile event at event, from its first byte to
// the end of its data, with digest sizes from header, the first event of
// the same log (its spec-ID event); 0 when the event cannot be sized.
uint32_t tcg2_event_size(const void* event, const void* header);

// The byte size of the TCG_PCR_EVENT at event; 0 when its EventSize is
// beyond the bound.
uint32_t tcg_pcr_event_size(const void* event);
