/*
 * Models a TPM 2.0 behind EFI_TCG2_PROTOCOL. The constructor builds the configured logs and
 * final-events table, measures the firmware separators and then installs the protocol on a new
 * handle. Both protocol methods recover the model from This through the Instance wrapper and enter
 * through SIMFW_ENTER first, so call counting, hooks and injected faults act before any argument
 * is checked. Every extend goes through extend_and_log, which updates each bank in pcrs_ and
 * appends to each kept log. The final-events table only joins in once get_event_log has set
 * event_log_handed_out_.
 */
#include "simfw/tcg2_model.h"

#include <algorithm>

#include "simfw/state.h"

namespace simfw {

// The method pointers and the back pointer are set first, so the protocol is complete by the time
// install_protocol publishes it at the end.
Tcg2Model::Tcg2Model(Machine& machine, Tcg2Config config) : config_(std::move(config)) {
    instance_.protocol.GetEventLog = get_event_log;
    instance_.protocol.HashLogExtendEvent = hash_log_extend_event;
    instance_.model = this;

    // The TCG 1.2 log stores only a SHA-1 digest, which extend_and_log takes from the SHA-1 bank,
    // so that log is created only when that bank is active.
    const bool has_sha1 = std::count(config_.banks.begin(), config_.banks.end(), TPM_ALG_SHA1) != 0;
    if (config_.crypto_agile_log) {
        // The Spec ID event has to be the agile log's first entry, ahead of the separators
        // measured below.
        agile_log_ = std::make_unique<LogArea>(machine, EfiBootServicesData, config_.log_capacity);
        agile_log_->append(spec_id_event(config_.banks));
    }
    if (config_.tcg_1_2_log && has_sha1)
        log_1_2_ = std::make_unique<LogArea>(machine, EfiBootServicesData, config_.log_capacity);
    if (config_.final_events_table)
        final_events_ = std::make_unique<FinalEventsTable>(machine, EFI_TCG2_FINAL_EVENTS_TABLE_GUID,
                                                           config_.final_events_capacity);
    // Each separator hashes four zero bytes into one of PCRs 0 to 7. These run before any
    // GetEventLog call, so they reach the logs but never the final-events table.
    if (config_.firmware_events) {
        for (UINT32 pcr = 0; pcr < 8; pcr++) measure_firmware_event(pcr, EV_SEPARATOR, {0, 0, 0, 0});
    }
    handle_ = machine.install_protocol(nullptr, EFI_TCG2_PROTOCOL_GUID, &instance_.protocol);
}

Digest Tcg2Model::pcr(UINT16 algorithm, UINT32 index) const {
    auto it = pcrs_.find({algorithm, index});
    // An unextended PCR reads as zeros of the bank's size, for example 32 bytes for SHA-256. An
    // unmodelled algorithm yields an empty digest.
    return it != pcrs_.end() ? it->second : Digest(tpm_digest_size(algorithm), 0);
}

void Tcg2Model::measure_firmware_event(UINT32 pcr, UINT32 event_type, const std::vector<uint8_t>& data) {
    // The same bytes are both hashed and stored as event data, with logging on. This skips
    // SIMFW_ENTER, so no call is counted and no fault applies.
    extend_and_log(pcr, event_type, data.data(), data.size(), data, true);
}

Tcg2Model* Tcg2Model::from(EFI_TCG2_PROTOCOL* self) {
    if (!self) return nullptr;
    // This works because protocol is Instance's first member: a This obtained from protocol() is
    // also the Instance's address.
    auto* instance = reinterpret_cast<Instance*>(self);
    return instance->model;
}

bool Tcg2Model::extend_and_log(UINT32 pcr, UINT32 event_type, const void* data, UINT64 length,
                               const std::vector<uint8_t>& event_data, bool log) {
    DigestList digests;
    // Every bank is extended, even when log is false (EXTEND_ONLY). The config_.banks order also
    // fixes the digest order in the agile record.
    for (UINT16 algorithm : config_.banks) {
        Digest digest = tpm_hash(algorithm, data, length);
        pcrs_[{algorithm, pcr}] = tpm_extend(algorithm, this->pcr(algorithm, pcr), digest);
        digests.push_back({algorithm, std::move(digest)});
    }
    if (!log) return true;

    bool all_logged = true;
    const std::vector<uint8_t> agile = tcg_pcr_event2(pcr, event_type, digests, event_data);
    // The &= still tries each later log after one fills. An event can therefore land in some logs
    // and not others, while the PCRs are already extended.
    if (agile_log_) all_logged &= agile_log_->append(agile);
    if (final_events_ && event_log_handed_out_) all_logged &= final_events_->append(agile);
    if (log_1_2_) {
        // The search always finds a SHA-1 entry, because log_1_2_ exists only when the SHA-1 bank
        // is configured.
        const Digest& sha1_digest =
            std::find_if(digests.begin(), digests.end(), [](auto& d) { return d.first == TPM_ALG_SHA1; })->second;
        all_logged &= log_1_2_->append(tcg_pcr_event(pcr, event_type, sha1_digest, event_data));
    }
    return all_logged;
}

EFI_STATUS Tcg2Model::get_event_log(EFI_TCG2_PROTOCOL* self, EFI_TCG2_EVENT_LOG_FORMAT format,
                                    EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last_entry,
                                    BOOLEAN* truncated) {
    SIMFW_ENTER(Service::Tcg2_GetEventLog);
    Tcg2Model* model = from(self);
    if (!model || !location || !last_entry || !truncated) return EFI_INVALID_PARAMETER;
    const LogArea* log = nullptr;
    if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2) log = model->log_1_2_.get();
    if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) log = model->agile_log_.get();
    if (!log) return EFI_INVALID_PARAMETER;  // a format this firmware does not keep

    *location = log->location();
    *last_entry = log->last_entry();
    *truncated = log->truncated();
    // From now on the caller may have copied the log: later events also go
    // to the final-events table.
    model->event_log_handed_out_ = true;
    return EFI_SUCCESS;
}

EFI_STATUS Tcg2Model::hash_log_extend_event(EFI_TCG2_PROTOCOL* self, UINT64 flags, EFI_PHYSICAL_ADDRESS data,
                                            UINT64 length, void* event) {
    SIMFW_ENTER(Service::Tcg2_HashLogExtendEvent);
    Tcg2Model* model = from(self);
    // A null data address is accepted only with a zero length, which hashes the empty message.
    if (!model || !event || (data == 0 && length != 0)) return EFI_INVALID_PARAMETER;
    // Unknown flag bits are rejected before the PE/COFF check, so they take precedence over
    // EFI_UNSUPPORTED.
    if (flags & ~(EFI_TCG2_EXTEND_ONLY | EFI_TCG2_PE_COFF_IMAGE)) return EFI_INVALID_PARAMETER;
    if (flags & EFI_TCG2_PE_COFF_IMAGE) return EFI_UNSUPPORTED;  // not modelled
    std::optional<EventRecord> record = read_event_record(event);
    if (!record || record->register_index >= TPM_PCR_COUNT) return EFI_INVALID_PARAMETER;

    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    // data is read as a host address. The call is recorded before extending, so a call that ends
    // in EFI_VOLUME_FULL still appears in measurements().
    model->measurements_.push_back(Measurement{flags, *record, std::vector<uint8_t>(bytes, bytes + length)});
    const bool logged = model->extend_and_log(record->register_index, record->event_type, bytes, length,
                                              record->event_data, !(flags & EFI_TCG2_EXTEND_ONLY));
    return logged ? EFI_SUCCESS : EFI_VOLUME_FULL;
}

}  // namespace simfw
