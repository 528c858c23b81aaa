// EFI_TCG2_PROTOCOL of a machine with a TPM 2.0: PCR banks that
// HashLogExtendEvent extends with real digests, the TCG 1.2 and crypto-agile
// event logs, and the final-events table (EFI_TCG2_FINAL_EVENTS_TABLE_GUID),
// which receives every event logged after the first GetEventLog call.
//
// Build it after the Machine and let it go before the Machine:
//     simfw::Machine machine;
//     simfw::Tcg2Model tpm(machine);
// Faults: machine.fail_nth(Service::Tcg2_HashLogExtendEvent, 1, EFI_DEVICE_ERROR).
// GetCapability, SubmitCommand and the PCR-bank methods are not modelled
// (null in the method table).
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "simfw/machine.h"
#include "simfw/tcg_event_log.h"

namespace simfw {

struct Tcg2Config {
    std::vector<UINT16> banks = {TPM_ALG_SHA1, TPM_ALG_SHA256};  // active PCR banks, in log order
    bool tcg_1_2_log = true;       // kept only when a SHA-1 bank is active
    bool crypto_agile_log = true;
    UINT64 log_capacity = 64 * KiB;
    bool final_events_table = true;
    UINT64 final_events_capacity = 16 * KiB;
    // Separators on PCRs 0 to 7, as firmware logs them before it starts an image.
    bool firmware_events = true;
};

class Tcg2Model {
public:
    explicit Tcg2Model(Machine& machine, Tcg2Config config = {});
    Tcg2Model(const Tcg2Model&) = delete;
    Tcg2Model& operator=(const Tcg2Model&) = delete;

    EFI_TCG2_PROTOCOL* protocol() { return &instance_.protocol; }
    EFI_HANDLE handle() const { return handle_; }

    // The PCR's value in a bank (all zero until extended).
    Digest pcr(UINT16 algorithm, UINT32 index) const;
    // HashLogExtendEvent calls carried out, in order.
    const std::vector<Measurement>& measurements() const { return measurements_; }
    // Null when the configuration keeps no such log or table.
    const LogArea* crypto_agile_log() const { return agile_log_.get(); }
    const LogArea* tcg_1_2_log() const { return log_1_2_.get(); }
    const FinalEventsTable* final_events() const { return final_events_.get(); }

    // Measures and logs as the firmware itself does (counted as no call).
    void measure_firmware_event(UINT32 pcr, UINT32 event_type, const std::vector<uint8_t>& data);

private:
    struct Instance {
        EFI_TCG2_PROTOCOL protocol;  // first: This points here
        Tcg2Model* model;
    };
    static Tcg2Model* from(EFI_TCG2_PROTOCOL* self);
    static EFI_STATUS EFIAPI get_event_log(EFI_TCG2_PROTOCOL* self, EFI_TCG2_EVENT_LOG_FORMAT format,
                                           EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last_entry,
                                           BOOLEAN* truncated);
    static EFI_STATUS EFIAPI hash_log_extend_event(EFI_TCG2_PROTOCOL* self, UINT64 flags,
                                                   EFI_PHYSICAL_ADDRESS data, UINT64 length, void* event);
    // Extends every bank and logs; false when a log had no room.
    bool extend_and_log(UINT32 pcr, UINT32 event_type, const void* data, UINT64 length,
                        const std::vector<uint8_t>& event_data, bool log);

    Tcg2Config config_;
    Instance instance_{};
    EFI_HANDLE handle_ = nullptr;
    std::map<std::pair<UINT16, UINT32>, Digest> pcrs_;
    std::vector<Measurement> measurements_;
    std::unique_ptr<LogArea> agile_log_;
    std::unique_ptr<LogArea> log_1_2_;
    std::unique_ptr<FinalEventsTable> final_events_;
    bool event_log_handed_out_ = false;
};

// TCG EFI Protocol flags of HashLogExtendEvent.
constexpr UINT64 EFI_TCG2_EXTEND_ONLY = 0x1;
constexpr UINT64 EFI_TCG2_PE_COFF_IMAGE = 0x10;
constexpr UINT32 TPM_PCR_COUNT = 24;

}  // namespace simfw
