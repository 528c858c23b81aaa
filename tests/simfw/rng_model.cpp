/*
 * Models the firmware's EFI_RNG_PROTOCOL for tests, installed on a new handle when the model is
 * built. Each GetRNG call is first recorded in calls_, then checked for arguments and algorithm. A
 * queued scripted failure answers it next. Otherwise bytes come from script_ and, once that runs
 * dry, from the seeded generator. The firmware only ever sees the embedded Instance, and from()
 * gets the model back from it.
 */
#include "simfw/rng_model.h"

#include <algorithm>
#include <cstring>

#include "simfw/state.h"

namespace simfw {

// generator_ is seeded from config_.seed, not config.seed, because config has already been moved
// from; this works only because config_ is declared before generator_.
RngModel::RngModel(Machine& machine, RngConfig config) : config_(std::move(config)), generator_(config_.seed) {
    instance_.protocol.GetInfo = get_info;
    instance_.protocol.GetRNG = get_rng;
    // from() casts the protocol pointer back to Instance, which relies on protocol being
    // Instance's first member.
    instance_.model = this;
    handle_ = machine.install_protocol(nullptr, EFI_RNG_PROTOCOL_GUID, &instance_.protocol);
}

// Appends, so several script calls queue up in the order they were made.
void RngModel::script_bytes(const std::vector<uint8_t>& bytes) { script_.insert(script_.end(), bytes.begin(), bytes.end()); }

// Low byte first: script_u32(0x80000000) queues 00 00 00 80.
void RngModel::script_u32(UINT32 value) {
    script_bytes({static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                  static_cast<uint8_t>(value >> 24)});
}

void RngModel::script_failure(EFI_STATUS status, std::vector<uint8_t> written) {
    failures_.push_back(ScriptedFailure{status, std::move(written)});
}

RngModel* RngModel::from(EFI_RNG_PROTOCOL* self) {
    if (!self) return nullptr;
    return reinterpret_cast<Instance*>(self)->model;
}

// A NULL algorithm means the default and is always served. Otherwise the GUID must match one in
// config_.algorithms byte for byte.
bool RngModel::serves(const EFI_RNG_ALGORITHM* algorithm) const {
    if (!algorithm) return true;
    return std::any_of(config_.algorithms.begin(), config_.algorithms.end(),
                       [&](const EFI_GUID& g) { return std::memcmp(&g, algorithm, sizeof g) == 0; });
}

// Script bytes come before generator bytes, and the generator only advances when the script is
// empty, so the same seed and script give the same stream.
UINT8 RngModel::next_byte() {
    if (!script_.empty()) {
        const UINT8 b = script_.front();
        script_.pop_front();
        return b;
    }
    // splitmix64, one byte per step: cheap and reproducible.
    UINT64 z = (generator_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<UINT8>(z ^ (z >> 31));
}

// Two-call size protocol: with the default config, needed is 1 * 16 = 16, so a caller passing
// *list_size = 0 gets EFI_BUFFER_TOO_SMALL with 16 written back. The size is checked before list,
// so a NULL list is accepted for that size probe.
EFI_STATUS RngModel::get_info(EFI_RNG_PROTOCOL* self, UINTN* list_size, EFI_RNG_ALGORITHM* list) {
    SIMFW_ENTER(Service::Rng_GetInfo);
    RngModel* model = from(self);
    if (!model || !list_size) return EFI_INVALID_PARAMETER;
    const UINTN needed = model->config_.algorithms.size() * sizeof(EFI_RNG_ALGORITHM);
    // An empty algorithm list answers EFI_UNSUPPORTED before list_size is looked at or updated.
    if (needed == 0) return EFI_UNSUPPORTED;
    if (*list_size < needed) {
        *list_size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (!list) return EFI_INVALID_PARAMETER;
    std::memcpy(list, model->config_.algorithms.data(), needed);
    *list_size = needed;
    return EFI_SUCCESS;
}

EFI_STATUS RngModel::get_rng(EFI_RNG_PROTOCOL* self, const EFI_RNG_ALGORITHM* algorithm, UINTN length,
                             UINT8* value) {
    SIMFW_ENTER(Service::Rng_GetRNG);
    RngModel* model = from(self);
    if (!model) return EFI_INVALID_PARAMETER;
    std::optional<EFI_GUID> named;
    if (algorithm) named = *algorithm;
    // The call is recorded before any check, so rejected calls appear in calls() too. The
    // reference lets each return below store its final status into the record.
    RngCall& call = model->calls_.emplace_back(RngCall{named, length, EFI_SUCCESS});

    if (!value || length == 0) return call.status = EFI_INVALID_PARAMETER;
    if (!model->serves(algorithm)) return call.status = EFI_UNSUPPORTED;
    // A scripted failure takes precedence over script bytes and the generator and consumes
    // neither. Each failure answers exactly one call that passed the checks above.
    if (!model->failures_.empty()) {
        ScriptedFailure failure = std::move(model->failures_.front());
        model->failures_.pop_front();
        // An empty script has no buffer to copy from (memcpy from NULL is undefined).
        if (!failure.written.empty())
            std::memcpy(value, failure.written.data(), std::min<size_t>(failure.written.size(), length));
        return call.status = failure.status;
    }
    for (UINTN i = 0; i < length; i++) value[i] = model->next_byte();
    return call.status;
}

}  // namespace simfw
