// LocateDevicePath: the handle whose device path is the longest prefix.
#include <cstring>

#include "simfw/state.h"

namespace simfw {

namespace {

// Among live handles that carry both a device path and the requested protocol, picks the one whose
// path, minus its end node, is the longest byte prefix of the caller's path. It then advances
// *device_path past that prefix. For example, a 20-byte source matched by paths of 8 and 14 bytes
// picks the 14-byte one, with the remainder at source+14.
EFI_STATUS locate_device_path(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** device_path, EFI_HANDLE* device) {
    SIMFW_ENTER(Service::LocateDevicePath);
    Machine::State& s = current_state();
    if (!protocol || !device_path || !*device_path || !device) return EFI_INVALID_PARAMETER;
    const auto* source = reinterpret_cast<const uint8_t*>(*device_path);
    const long long source_size = dp::size_without_end(source);
    // A negative size is rejected as an invalid path.
    if (source_size < 0) return EFI_INVALID_PARAMETER;

    // Starting at -1 lets a handle whose path is only the end node (size 0) still match.
    long long best = -1;
    EFI_HANDLE best_handle = nullptr;
    for (auto& h : s.db.handles) {
        if (h->deleted) continue;
        const void* path = nullptr;
        bool has_protocol = false;
        for (const ProtocolEntry& e : h->protocols) {
            if (efi_guid_equal(*e.guid, EFI_DEVICE_PATH_PROTOCOL_GUID)) path = e.interface;
            if (efi_guid_equal(*e.guid, *protocol)) has_protocol = true;
        }
        if (!path || !has_protocol) continue;
        const long long size = dp::size_without_end(path);
        // A path longer than the source cannot be its prefix.
        if (size < 0 || size > source_size || std::memcmp(path, source, static_cast<size_t>(size)) != 0) continue;
        // Equal-length matches fail the test, and the first handle found is kept.
        if (size == best) {
            ADD_FAILURE() << "simfw: two handles carry the same device path (EDK2 asserts on this)";
            continue;
        }
        if (size > best) {
            best = size;
            best_handle = h.get();
        }
    }
    if (!best_handle) return EFI_NOT_FOUND;
    *device = best_handle;
    *device_path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(source) + best);
    return EFI_SUCCESS;
}

}  // namespace

// Puts this handler into the boot services table.
void install_locate_device_path(Machine::State& s) { s.bs.LocateDevicePath = locate_device_path; }

}  // namespace simfw
