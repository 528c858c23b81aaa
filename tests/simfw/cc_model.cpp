/*
 * Models the confidential-computing measurement protocol for tests. The constructor fills a method
 * table of static entry points, which recover the model from the This pointer. It also creates an
 * event log that starts with a spec-ID event, optionally creates a final-events table, and
 * installs the protocol. HashLogExtendEvent records every call that passes validation and extends
 * a register with the hash of the data. Unless the call is extend-only, it then appends a
 * TCG_PCR_EVENT2 entry to the log. Once GetEventLog has handed the log out, new entries also go to
 * the final-events table. Registers live in a map and read as zeros until first extended.
 */
#include "simfw/cc_model.h"

#include "simfw/state.h"

namespace simfw {

// Storing this in instance_.model lets from() map the This pointer back to this object, so the
// installed protocol pointer is usable only while this CcModel lives.
CcModel::CcModel(Machine& machine, CcConfig config) : config_(std::move(config)) {
    instance_.protocol.GetEventLog = get_event_log;
    instance_.protocol.HashLogExtendEvent = hash_log_extend_event;
    instance_.protocol.MapPcrToMrIndex = map_pcr_to_mr_index;
    instance_.model = this;

    log_ = std::make_unique<LogArea>(machine, EfiBootServicesData, config_.log_capacity);
    // The log opens with a spec-ID event that names only the one configured algorithm, before any
    // measurement is appended.
    log_->append(spec_id_event({config_.algorithm}));
    // When disabled, final_events_ stays null and hash_log_extend_event skips the final-events
    // copy.
    if (config_.final_events_table)
        final_events_ =
            std::make_unique<FinalEventsTable>(machine, EFI_CC_FINAL_EVENTS_TABLE_GUID, config_.final_events_capacity);
    handle_ = machine.install_protocol(nullptr, EFI_CC_MEASUREMENT_PROTOCOL_GUID, &instance_.protocol);
}

// A register never extended reads as zeros of the algorithm's digest size, for example 48 zero
// bytes for SHA-384.
Digest CcModel::measurement_register(UINT32 index) const {
    auto it = registers_.find(index);
    return it != registers_.end() ? it->second : Digest(tpm_digest_size(config_.algorithm), 0);
}

// The cast works because protocol is the first member of Instance; a null This gives null, which
// every entry point rejects with EFI_INVALID_PARAMETER.
CcModel* CcModel::from(EFI_CC_MEASUREMENT_PROTOCOL* self) {
    return self ? reinterpret_cast<Instance*>(self)->model : nullptr;
}

EFI_STATUS CcModel::get_event_log(EFI_CC_MEASUREMENT_PROTOCOL* self, EFI_CC_EVENT_LOG_FORMAT format,
                                  EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last_entry,
                                  BOOLEAN* truncated) {
    SIMFW_ENTER(Service::Cc_GetEventLog);
    CcModel* model = from(self);
    if (!model || !location || !last_entry || !truncated) return EFI_INVALID_PARAMETER;
    if (format != EFI_CC_EVENT_LOG_FORMAT_TCG_2) return EFI_INVALID_PARAMETER;
    *location = model->log_->location();
    *last_entry = model->log_->last_entry();
    *truncated = model->log_->truncated();
    // From here on, every logged entry is copied to the final-events table as well.
    model->event_log_handed_out_ = true;
    return EFI_SUCCESS;
}

EFI_STATUS CcModel::map_pcr_to_mr_index(EFI_CC_MEASUREMENT_PROTOCOL* self, UINT32 pcr, UINT32* mr_index) {
    SIMFW_ENTER(Service::Cc_MapPcrToMrIndex);
    CcModel* model = from(self);
    if (!model || !mr_index) return EFI_INVALID_PARAMETER;
    auto it = model->config_.pcr_to_mr.find(pcr);
    // With the default map, PCR 16 and above are refused.
    if (it == model->config_.pcr_to_mr.end()) return EFI_INVALID_PARAMETER;
    *mr_index = it->second;
    return EFI_SUCCESS;
}

EFI_STATUS CcModel::hash_log_extend_event(EFI_CC_MEASUREMENT_PROTOCOL* self, UINT64 flags,
                                          EFI_PHYSICAL_ADDRESS data, UINT64 length, void* event) {
    SIMFW_ENTER(Service::Cc_HashLogExtendEvent);
    CcModel* model = from(self);
    // A null data pointer is accepted only together with zero length, so the hash covers empty
    // input.
    if (!model || !event || (data == 0 && length != 0)) return EFI_INVALID_PARAMETER;
    // Any flag bit other than the two defined ones rejects the call.
    if (flags & ~(EFI_CC_FLAG_EXTEND_ONLY | EFI_CC_FLAG_PE_COFF_IMAGE)) return EFI_INVALID_PARAMETER;
    if (flags & EFI_CC_FLAG_PE_COFF_IMAGE) return EFI_UNSUPPORTED;  // not modelled
    std::optional<EventRecord> record = read_event_record(event);
    // Register 0 holds the launch measurement and cannot be extended.
    if (!record || record->register_index == 0 || record->register_index >= model->config_.register_count)
        return EFI_INVALID_PARAMETER;

    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    // The measurement is recorded before hashing and logging, so a call that ends in
    // EFI_VOLUME_FULL still appears in measurements().
    model->measurements_.push_back(Measurement{flags, *record, std::vector<uint8_t>(bytes, bytes + length)});
    const UINT16 algorithm = model->config_.algorithm;
    Digest digest = tpm_hash(algorithm, bytes, length);
    const UINT32 index = record->register_index;
    // The new value is extend(old value, digest); on the first extend the old value is the
    // all-zero digest from measurement_register.
    model->registers_[index] = tpm_extend(algorithm, model->measurement_register(index), digest);
    if (flags & EFI_CC_FLAG_EXTEND_ONLY) return EFI_SUCCESS;

    const std::vector<uint8_t> entry =
        tcg_pcr_event2(index, record->event_type, {{algorithm, std::move(digest)}}, record->event_data);
    // The register is already extended here, so a full log makes the call report EFI_VOLUME_FULL
    // with the measurement in effect; &= also fails the call when only the final-events table is
    // full.
    bool logged = model->log_->append(entry);
    if (model->final_events_ && model->event_log_handed_out_) logged &= model->final_events_->append(entry);
    return logged ? EFI_SUCCESS : EFI_VOLUME_FULL;
}

}  // namespace simfw
