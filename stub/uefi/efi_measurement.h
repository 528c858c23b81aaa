// EFI_TCG2_PROTOCOL and EFI_CC_MEASUREMENT_PROTOCOL method tables.
// The event records they take are defined beside the code that builds them.
#pragma once

#include "efi_base.h"

// The log formats are plain UINT32 constants passed by value to GetEventLog, not an enum.
typedef UINT32 EFI_TCG2_EVENT_LOG_FORMAT;
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 0x1;
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 0x2;
typedef UINT32 EFI_CC_EVENT_LOG_FORMAT;
constexpr EFI_CC_EVENT_LOG_FORMAT EFI_CC_EVENT_LOG_FORMAT_TCG_2 = 0x2;

// Only the first three entries are typed. The remaining four stay untyped pointer slots, so the
// struct still spans the whole table.
struct EFI_TCG2_PROTOCOL {
    EFI_STATUS(EFIAPI* GetCapability)(EFI_TCG2_PROTOCOL* This, void* ProtocolCapability);
    EFI_STATUS(EFIAPI* GetEventLog)(EFI_TCG2_PROTOCOL* This, EFI_TCG2_EVENT_LOG_FORMAT EventLogFormat,
                                    EFI_PHYSICAL_ADDRESS* EventLogLocation, EFI_PHYSICAL_ADDRESS* EventLogLastEntry,
                                    BOOLEAN* EventLogTruncated);
    // The data to hash is passed as a physical address plus a length, so callers convert their
    // buffer pointer to an integer. The event record goes in untyped.
    EFI_STATUS(EFIAPI* HashLogExtendEvent)(EFI_TCG2_PROTOCOL* This, UINT64 Flags, EFI_PHYSICAL_ADDRESS DataToHash,
                                           UINT64 DataToHashLen, void* EfiTcgEvent);
    void* SubmitCommand;
    void* GetActivePcrBanks;
    void* SetActivePcrBanks;
    void* GetResultOfSetActivePcrBanks;
};
// The three typed entries must sit in consecutive 8-byte slots.
static_assert(offsetof(EFI_TCG2_PROTOCOL, GetEventLog) == 0x08);
static_assert(offsetof(EFI_TCG2_PROTOCOL, HashLogExtendEvent) == 0x10);

// The first three entries match the TCG2 table in order and offset. MapPcrToMrIndex then takes a
// PCR index and writes this protocol's register index through MrIndex.
struct EFI_CC_MEASUREMENT_PROTOCOL {
    EFI_STATUS(EFIAPI* GetCapability)(EFI_CC_MEASUREMENT_PROTOCOL* This, void* ProtocolCapability);
    EFI_STATUS(EFIAPI* GetEventLog)(EFI_CC_MEASUREMENT_PROTOCOL* This, EFI_CC_EVENT_LOG_FORMAT EventLogFormat,
                                    EFI_PHYSICAL_ADDRESS* EventLogLocation, EFI_PHYSICAL_ADDRESS* EventLogLastEntry,
                                    BOOLEAN* EventLogTruncated);
    EFI_STATUS(EFIAPI* HashLogExtendEvent)(EFI_CC_MEASUREMENT_PROTOCOL* This, UINT64 Flags,
                                           EFI_PHYSICAL_ADDRESS DataToHash, UINT64 DataToHashLen, void* EfiCcEvent);
    EFI_STATUS(EFIAPI* MapPcrToMrIndex)(EFI_CC_MEASUREMENT_PROTOCOL* This, UINT32 PcrIndex, UINT32* MrIndex);
};
// Same offsets as the TCG2 table for HashLogExtendEvent, and one more slot for the extra entry.
static_assert(offsetof(EFI_CC_MEASUREMENT_PROTOCOL, HashLogExtendEvent) == 0x10);
static_assert(offsetof(EFI_CC_MEASUREMENT_PROTOCOL, MapPcrToMrIndex) == 0x18);
