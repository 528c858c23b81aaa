// EFI_CC_MEASUREMENT_PROTOCOL of a confidential-computing guest, shaped after
// Intel TDX: register index 0 is MRTD (measured at launch, never extended),
// 1 to 4 are RTMR[0] to RTMR[3], all SHA-384. MapPcrToMrIndex maps TPM PCRs
// onto them; HashLogExtendEvent extends a register and logs the event in the
// crypto-agile CC event log; events logged after the first GetEventLog call
// also go to the final-events table (EFI_CC_FINAL_EVENTS_TABLE_GUID).
//
// Build it after the Machine and let it go before the Machine. Faults:
// machine.fail_nth(Service::Cc_MapPcrToMrIndex, 1, EFI_DEVICE_ERROR).
// GetCapability is not modelled (null in the method table).
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "simfw/machine.h"
#include "simfw/tcg_event_log.h"

namespace simfw {

struct CcConfig {
    UINT16 algorithm = TPM_ALG_SHA384;
    // PCR -> register index; PCRs not listed are refused (EFI_INVALID_PARAMETER).
    std::map<UINT32, UINT32> pcr_to_mr = {{0, 0},  {1, 1},  {7, 1},  {2, 2},  {3, 2},  {4, 2},
                                          {5, 2},  {6, 2},  {8, 3},  {9, 3},  {10, 3}, {11, 3},
                                          {12, 3}, {13, 3}, {14, 3}, {15, 3}};
    UINT32 register_count = 5;  // index 0 plus the extendable ones
    UINT64 log_capacity = 64 * KiB;
    bool final_events_table = true;
    UINT64 final_events_capacity = 16 * KiB;
};

class CcModel {
public:
    explicit CcModel(Machine& machine, CcConfig config = {});
    CcModel(const CcModel&) = delete;
    CcModel& operator=(const CcModel&) = delete;

    EFI_CC_MEASUREMENT_PROTOCOL* protocol() { return &instance_.protocol; }
    EFI_HANDLE handle() const { return handle_; }

    Digest measurement_register(UINT32 index) const;  // all zero until extended
    const std::vector<Measurement>& measurements() const { return measurements_; }
    const LogArea& event_log() const { return *log_; }
    const FinalEventsTable* final_events() const { return final_events_.get(); }

private:
    struct Instance {
        EFI_CC_MEASUREMENT_PROTOCOL protocol;  // first: This points here
        CcModel* model;
    };
    static CcModel* from(EFI_CC_MEASUREMENT_PROTOCOL* self);
    static EFI_STATUS EFIAPI get_event_log(EFI_CC_MEASUREMENT_PROTOCOL* self, EFI_CC_EVENT_LOG_FORMAT format,
                                           EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last_entry,
                                           BOOLEAN* truncated);
    static EFI_STATUS EFIAPI hash_log_extend_event(EFI_CC_MEASUREMENT_PROTOCOL* self, UINT64 flags,
                                                   EFI_PHYSICAL_ADDRESS data, UINT64 length, void* event);
    static EFI_STATUS EFIAPI map_pcr_to_mr_index(EFI_CC_MEASUREMENT_PROTOCOL* self, UINT32 pcr, UINT32* mr_index);

    CcConfig config_;
    Instance instance_{};
    EFI_HANDLE handle_ = nullptr;
    std::map<UINT32, Digest> registers_;
    std::vector<Measurement> measurements_;
    std::unique_ptr<LogArea> log_;
    std::unique_ptr<FinalEventsTable> final_events_;
    bool event_log_handed_out_ = false;
};

constexpr UINT64 EFI_CC_FLAG_EXTEND_ONLY = 0x1;
constexpr UINT64 EFI_CC_FLAG_PE_COFF_IMAGE = 0x10;

}  // namespace simfw
