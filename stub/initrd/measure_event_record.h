// The event record handed to HashLogExtendEvent: an EFI_TCG2_EVENT (for the
// confidential-computing protocol the identically laid out EFI_CC_EVENT, with
// MrIndex in place of PCRIndex) whose event data is an EFI_TCG2_TAGGED_EVENT.
// Little-endian and packed, as the TCG EFI Protocol Specification declares
// them.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint16_t EFI_TCG2_EVENT_HEADER_VERSION = 1;
constexpr uint32_t EV_EVENT_TAG = 6;

struct __attribute__((packed)) EFI_TCG2_EVENT_HEADER {
    uint32_t HeaderSize;
    uint16_t HeaderVersion;
    uint32_t PCRIndex;  // MrIndex in an EFI_CC_EVENT
    uint32_t EventType;
};
static_assert(sizeof(EFI_TCG2_EVENT_HEADER) == 14);

// The fixed part of an EFI_TCG2_EVENT whose event data is a tagged event; the
// tag's EventSize bytes of data follow it.
struct __attribute__((packed)) TaggedEventRecord {
    uint32_t Size;  // the whole record, data included
    EFI_TCG2_EVENT_HEADER Header;
    uint32_t EventId;    // EFI_TCG2_TAGGED_EVENT.EventId
    uint32_t EventSize;  // EFI_TCG2_TAGGED_EVENT.EventSize
};
static_assert(sizeof(TaggedEventRecord) == 26);
static_assert(offsetof(TaggedEventRecord, Header) == 4);
static_assert(offsetof(TaggedEventRecord, EventId) == 18);
