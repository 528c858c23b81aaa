// EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL for the texts tests use: nodes
// separated by '/', each "PciRoot(uid)", "Pci(device,function)" or
// "HD(partition,MBR,signature,start,sectors)" (numbers in C notation), any
// other text a file-path node holding that text ('\' included). Empty node
// texts are skipped. A node text of another "Name(...)" form, or a text with
// no node at all, converts to nothing (NULL).
//
// The converted path is pool memory of the firmware (EfiBootServicesData),
// which the caller gives back with FreePool: it shows in holdings() until
// then. ConvertTextToDeviceNode is not modelled.
//
//     simfw::DevicePathTextModel text_to_path(m);
// Faults: none (ConvertTextToDevicePath returns no status); the call is
// counted as Service::DevicePathFromText_ConvertTextToDevicePath.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "simfw/machine.h"

namespace simfw {

class DevicePathTextModel {
public:
    explicit DevicePathTextModel(Machine& machine);
    ~DevicePathTextModel();
    DevicePathTextModel(const DevicePathTextModel&) = delete;
    DevicePathTextModel& operator=(const DevicePathTextModel&) = delete;

    EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* protocol() { return &protocol_; }
    EFI_HANDLE handle() const { return handle_; }
    // The texts converted, in order.
    const std::vector<std::u16string>& texts() const { return texts_; }

    // The device path of a text, as the model converts it (nullopt: none).
    static std::optional<dp::Bytes> convert(std::u16string_view text);

private:
    static EFI_DEVICE_PATH_PROTOCOL* EFIAPI convert_text_to_device_path(const CHAR16* text);

    EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL protocol_{};
    EFI_HANDLE handle_ = nullptr;
    std::vector<std::u16string> texts_;
};

}  // namespace simfw
