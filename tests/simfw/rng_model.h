// EFI_RNG_PROTOCOL: random bytes from a script first, then from a seeded
// generator, so a test knows every byte the code under test gets. Records
// the algorithm and length of every GetRNG call.
//
// Build it after the Machine and let it go before the Machine (or let the
// machine own it: machine.emplace_model<simfw::RngModel>(machine)):
//     simfw::Machine machine;
//     simfw::RngModel rng(machine);
//     rng.script_u32(0x80000000);
// Faults: machine.fail_nth(Service::Rng_GetRNG, 1, EFI_DEVICE_ERROR) fails
// without writing anything; script_failure() fails after writing some bytes,
// as a firmware may.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "simfw/machine.h"

namespace simfw {

struct RngConfig {
    // GetInfo's list, in order; a GetRNG naming another algorithm gets
    // EFI_UNSUPPORTED. A NULL algorithm (the default) is always served.
    std::vector<EFI_GUID> algorithms = {EFI_RNG_ALGORITHM_RAW};
    // Seed of the generator behind the script.
    UINT64 seed = 0x5eed;
};

struct RngCall {
    std::optional<EFI_GUID> algorithm;  // nullopt: NULL, the default algorithm
    UINTN length;
    EFI_STATUS status;
};

class RngModel {
public:
    explicit RngModel(Machine& machine, RngConfig config = {});
    RngModel(const RngModel&) = delete;
    RngModel& operator=(const RngModel&) = delete;

    EFI_RNG_PROTOCOL* protocol() { return &instance_.protocol; }
    EFI_HANDLE handle() const { return handle_; }

    // Bytes handed out next, in order, before the generator's.
    void script_bytes(const std::vector<uint8_t>& bytes);
    // Four bytes, little-endian: what a 4-byte GetRNG read as a u32 gives.
    void script_u32(UINT32 value);
    // The next GetRNG call writes `written` (at most the length asked for)
    // into the caller's buffer and then answers `status`.
    void script_failure(EFI_STATUS status, std::vector<uint8_t> written = {});

    // GetRNG calls that reached the model (injected faults not included).
    const std::vector<RngCall>& calls() const { return calls_; }

private:
    struct Instance {
        EFI_RNG_PROTOCOL protocol;  // first: This points here
        RngModel* model;
    };
    struct ScriptedFailure {
        EFI_STATUS status;
        std::vector<uint8_t> written;
    };
    static RngModel* from(EFI_RNG_PROTOCOL* self);
    static EFI_STATUS EFIAPI get_info(EFI_RNG_PROTOCOL* self, UINTN* list_size, EFI_RNG_ALGORITHM* list);
    static EFI_STATUS EFIAPI get_rng(EFI_RNG_PROTOCOL* self, const EFI_RNG_ALGORITHM* algorithm, UINTN length,
                                     UINT8* value);
    bool serves(const EFI_RNG_ALGORITHM* algorithm) const;
    UINT8 next_byte();

    RngConfig config_;
    Instance instance_{};
    EFI_HANDLE handle_ = nullptr;
    std::deque<UINT8> script_;
    std::deque<ScriptedFailure> failures_;
    UINT64 generator_;
    std::vector<RngCall> calls_;
};

}  // namespace simfw
