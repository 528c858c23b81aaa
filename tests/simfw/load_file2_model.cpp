/*
 * Serves one in-memory file through EFI_LOAD_FILE2_PROTOCOL for tests. The constructor installs a
 * vendor-media device path and then the protocol on the handle that call returned. load_file
 * recovers the model from the protocol pointer, records each call that reaches it, and answers
 * from the configured bytes and sizes.
 */
#include "simfw/load_file2_model.h"

#include <algorithm>
#include <cstring>

#include "simfw/state.h"

namespace simfw {

LoadFile2Model::LoadFile2Model(Machine& machine, LoadFile2Config config) : config_(std::move(config)) {
    instance_.protocol.LoadFile = load_file;
    instance_.model = this;
    handle_ = machine.install_device_path(nullptr, dp::path({dp::vendor_media(config_.vendor)}));
    machine.install_protocol(handle_, EFI_LOAD_FILE2_PROTOCOL_GUID, &instance_.protocol);
}

EFI_STATUS LoadFile2Model::load_file(EFI_LOAD_FILE2_PROTOCOL* self, EFI_DEVICE_PATH_PROTOCOL* path,
                                     BOOLEAN boot_policy, UINTN* size, void* buffer) {
    SIMFW_ENTER(Service::LoadFile2_LoadFile);
    if (!self || !path || !size) return EFI_INVALID_PARAMETER;
    LoadFile2Model& model = *reinterpret_cast<Instance*>(self)->model;
    const LoadFile2Config& c = model.config_;
    // Recorded before any check, with the incoming *size. Its status is set through this reference
    // as the call returns.
    LoadFile2Call& call = model.calls_.emplace_back(
        LoadFile2Call{path->Type == END_DEVICE_PATH_TYPE, boot_policy != 0, buffer != nullptr, *size, EFI_SUCCESS});

    if (boot_policy) return call.status = EFI_UNSUPPORTED;
    if (path->Type != END_DEVICE_PATH_TYPE) return call.status = EFI_NOT_FOUND;
    const UINT64 announced = c.announced_size.value_or(c.bytes.size());
    // A size probe, or too small a buffer, gets the announced size, which may deliberately differ
    // from the real byte count.
    if (!buffer || *size < announced) {
        *size = announced;
        return call.status = EFI_BUFFER_TOO_SMALL;
    }
    const UINT64 delivered = c.delivered_size.value_or(c.bytes.size());
    // Never past the caller's buffer, whatever the size reported.
    const UINT64 copied = std::min<UINT64>({c.bytes.size(), delivered, *size});
    if (copied) std::memcpy(buffer, c.bytes.data(), copied);  // an empty file has no data pointer
    *size = delivered;
    // Still EFI_SUCCESS at this point.
    return call.status;
}

}  // namespace simfw
