// A LoadFile2 provider of the initial RAM disk, as a boot manager or this
// firmware's "-initrd" support installs it: EFI_LOAD_FILE2_PROTOCOL on a new
// handle whose device path is one vendor media node
// (HALVO_EFI_INITRD_MEDIA_GUID by default) and the end node.
//
// LoadFile as the firmware answers it: FilePath must be the remaining path
// that LocateDevicePath hands back (the end node), else EFI_NOT_FOUND;
// BootPolicy TRUE EFI_UNSUPPORTED; no buffer or a smaller one
// EFI_BUFFER_TOO_SMALL with the announced size; otherwise the bytes and the
// delivered size.
//
//     simfw::Machine m;
//     simfw::LoadFile2Model provider(m, {.bytes = bytes});
// Faults: m.fail_nth(Service::LoadFile2_LoadFile, 2, EFI_DEVICE_ERROR) fails
// the call that would deliver the bytes (the first is the size probe).
#pragma once

#include <optional>
#include <vector>

#include "simfw/machine.h"

namespace simfw {

struct LoadFile2Config {
    std::vector<uint8_t> bytes{};
    std::optional<UINT64> announced_size{};  // the size a probe gets; default bytes.size()
    std::optional<UINT64> delivered_size{};  // the size a delivery reports; default bytes.size()
    EFI_GUID vendor = HALVO_EFI_INITRD_MEDIA_GUID;
};

struct LoadFile2Call {
    bool end_node_path;  // FilePath was an end node
    bool boot_policy;
    bool buffer_given;
    UINTN size_in;
    EFI_STATUS status;
};

class LoadFile2Model {
public:
    LoadFile2Model(Machine& machine, LoadFile2Config config);
    LoadFile2Model(const LoadFile2Model&) = delete;
    LoadFile2Model& operator=(const LoadFile2Model&) = delete;

    EFI_HANDLE handle() const { return handle_; }
    // Calls that reached the model (injected faults not included).
    const std::vector<LoadFile2Call>& calls() const { return calls_; }

private:
    struct Instance {
        EFI_LOAD_FILE2_PROTOCOL protocol;  // first: This points here
        LoadFile2Model* model;
    };
    static EFI_STATUS EFIAPI load_file(EFI_LOAD_FILE2_PROTOCOL* self, EFI_DEVICE_PATH_PROTOCOL* path,
                                       BOOLEAN boot_policy, UINTN* size, void* buffer);

    LoadFile2Config config_;
    Instance instance_{};
    EFI_HANDLE handle_ = nullptr;
    std::vector<LoadFile2Call> calls_;
};

}  // namespace simfw
