// The protocol database: handles, their protocols, and the services over them.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "simfw/state.h"

namespace simfw {

// An EFI_HANDLE is the HandleObject's own address, found by a linear scan. Deleted objects stay in
// the list, so a stale handle value matches but yields nullptr instead of a dangling pointer.
HandleObject* find_handle(Machine::State& s, EFI_HANDLE handle) {
    if (!handle) return nullptr;
    for (auto& h : s.db.handles)
        if (h.get() == handle) return h->deleted ? nullptr : h.get();
    return nullptr;
}

// Keeps one stored copy per distinct GUID. Protocol entries and ProtocolsPerHandle hand out
// pointers to these copies, not to the caller's GUID.
const EFI_GUID* intern_guid(Machine::State& s, const EFI_GUID& guid) {
    for (const EFI_GUID& g : s.db.guids)
        if (efi_guid_equal(g, guid)) return &g;
    s.db.guids.push_back(guid);
    return &s.db.guids.back();
}

namespace {

// install_protocol_entry refuses a second copy of a GUID on one handle, so the first match is the
// only one.
ProtocolEntry* find_entry(HandleObject* h, const EFI_GUID& guid) {
    for (ProtocolEntry& e : h->protocols)
        if (efi_guid_equal(*e.guid, guid)) return &e;
    return nullptr;
}

// Handles carrying the protocol, in the order the protocol was installed on them.
std::vector<EFI_HANDLE> handles_by_protocol(Machine::State& s, const EFI_GUID& guid) {
    // The result is ordered by install sequence, not by handle creation. Example: a protocol put
    // on handle B at sequence 5 and on handle A at sequence 9 yields B, then A, even if A was
    // created first.
    std::vector<std::pair<uint64_t, EFI_HANDLE>> found;
    for (auto& h : s.db.handles) {
        if (h->deleted) continue;
        if (ProtocolEntry* e = find_entry(h.get(), guid)) found.push_back({e->sequence, h.get()});
    }
    std::sort(found.begin(), found.end());
    std::vector<EFI_HANDLE> out;
    for (auto& [seq, h] : found) out.push_back(h);
    return out;
}

std::vector<EFI_HANDLE> all_handles(Machine::State& s) {
    std::vector<EFI_HANDLE> out;
    for (auto& h : s.db.handles)
        if (!h->deleted) out.push_back(h.get());
    return out;
}

// The handles a LocateHandle search finds, or a status when the search is invalid.
EFI_STATUS search(Machine::State& s, EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol,
                  std::vector<EFI_HANDLE>& out) {
    // Both LocateHandle services use this search. Their search_key is never read.
    switch (type) {
        case AllHandles:
            out = all_handles(s);
            return EFI_SUCCESS;
        case ByProtocol:
            if (!protocol) return EFI_INVALID_PARAMETER;
            out = handles_by_protocol(s, *protocol);
            return EFI_SUCCESS;
        case ByRegisterNotify:
            return EFI_UNSUPPORTED;  // RegisterProtocolNotify is not modelled
        default:
            return EFI_INVALID_PARAMETER;
    }
}

// Both the GUID and the interface pointer must match. Removing the last protocol marks the handle
// deleted, so later lookups and installs on it fail with EFI_INVALID_PARAMETER.
EFI_STATUS uninstall_entry(Machine::State& s, EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
    HandleObject* h = find_handle(s, handle);
    if (!h) return EFI_INVALID_PARAMETER;
    for (size_t i = 0; i < h->protocols.size(); i++) {
        if (!efi_guid_equal(*h->protocols[i].guid, guid) || h->protocols[i].interface != interface) continue;
        h->protocols.erase(h->protocols.begin() + static_cast<long>(i));
        if (h->protocols.empty()) h->deleted = true;  // a handle without protocols ceases to exist
        return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
}

EFI_STATUS install_protocol_interface(EFI_HANDLE* handle, const EFI_GUID* protocol, EFI_INTERFACE_TYPE type,
                                      void* interface) {
    SIMFW_ENTER(Service::InstallProtocolInterface);
    // Only EFI_NATIVE_INTERFACE is accepted.
    if (!handle || !protocol || type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
    return install_protocol_entry(current_state(), handle, *protocol, interface);
}

EFI_STATUS reinstall_protocol_interface(EFI_HANDLE handle, const EFI_GUID* protocol, void* old_interface,
                                        void* new_interface) {
    SIMFW_ENTER(Service::ReinstallProtocolInterface);
    Machine::State& s = current_state();
    HandleObject* h = find_handle(s, handle);
    if (!h || !protocol) return EFI_INVALID_PARAMETER;
    ProtocolEntry* e = find_entry(h, *protocol);
    // The old interface must be the one installed. The entry keeps its sequence number, so search
    // order does not change.
    if (!e || e->interface != old_interface) return EFI_NOT_FOUND;
    e->interface = new_interface;
    return EFI_SUCCESS;
}

EFI_STATUS uninstall_protocol_interface(EFI_HANDLE handle, const EFI_GUID* protocol, void* interface) {
    SIMFW_ENTER(Service::UninstallProtocolInterface);
    if (!protocol) return EFI_INVALID_PARAMETER;
    return uninstall_entry(current_state(), handle, *protocol, interface);
}

EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface) {
    SIMFW_ENTER(Service::HandleProtocol);
    Machine::State& s = current_state();
    HandleObject* h = find_handle(s, handle);
    if (!h || !protocol || !interface) return EFI_INVALID_PARAMETER;
    ProtocolEntry* e = find_entry(h, *protocol);
    // The out pointer is cleared even on failure, so callers never see an old value there.
    if (!e) {
        *interface = nullptr;
        return EFI_UNSUPPORTED;
    }
    *interface = e->interface;
    return EFI_SUCCESS;
}

EFI_STATUS register_protocol_notify(const EFI_GUID*, EFI_EVENT, void**) {
    SIMFW_ENTER(Service::RegisterProtocolNotify);
    return EFI_UNSUPPORTED;
}

EFI_STATUS locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* search_key, UINTN* buffer_size,
                         EFI_HANDLE* buffer) {
    SIMFW_ENTER(Service::LocateHandle);
    Machine::State& s = current_state();
    if (!buffer_size) return EFI_INVALID_PARAMETER;
    std::vector<EFI_HANDLE> found;
    const EFI_STATUS status = search(s, type, protocol, found);
    if (status != EFI_SUCCESS) return status;
    // An empty result returns before the size logic, so *buffer_size is left untouched.
    if (found.empty()) return EFI_NOT_FOUND;
    const UINTN needed = found.size() * sizeof(EFI_HANDLE);
    // Example: 3 matching handles need 3 * sizeof(EFI_HANDLE) bytes, which is 24 with 8-byte
    // pointers.
    if (*buffer_size < needed) {
        *buffer_size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    // A null buffer is reported only after the size check, so a sizing call with size 0 and no
    // buffer gets EFI_BUFFER_TOO_SMALL.
    if (!buffer) return EFI_INVALID_PARAMETER;
    for (size_t i = 0; i < found.size(); i++) buffer[i] = found[i];
    *buffer_size = needed;
    return EFI_SUCCESS;
}

EFI_STATUS locate_handle_buffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* search_key,
                                UINTN* count, EFI_HANDLE** buffer) {
    SIMFW_ENTER(Service::LocateHandleBuffer);
    Machine::State& s = current_state();
    if (!count || !buffer) return EFI_INVALID_PARAMETER;
    std::vector<EFI_HANDLE> found;
    const EFI_STATUS status = search(s, type, protocol, found);
    if (status != EFI_SUCCESS) return status;
    *count = 0;
    *buffer = nullptr;
    if (found.empty()) return EFI_NOT_FOUND;
    // The array is a pool block of type EfiBootServicesData, so the caller releases it with
    // FreePool and pool_bytes counts it until then.
    auto* out = static_cast<EFI_HANDLE*>(pool_allocate(s, EfiBootServicesData, found.size() * sizeof(EFI_HANDLE)));
    for (size_t i = 0; i < found.size(); i++) out[i] = found[i];
    *count = found.size();
    *buffer = out;
    return EFI_SUCCESS;
}

EFI_STATUS locate_protocol(const EFI_GUID* protocol, void* registration, void** interface) {
    SIMFW_ENTER(Service::LocateProtocol);
    Machine::State& s = current_state();
    if (!protocol || !interface) return EFI_INVALID_PARAMETER;
    // The first handle by install sequence wins. registration is ignored.
    const std::vector<EFI_HANDLE> found = handles_by_protocol(s, *protocol);
    if (found.empty()) {
        *interface = nullptr;
        return EFI_NOT_FOUND;
    }
    *interface = find_entry(static_cast<HandleObject*>(found.front()), *protocol)->interface;
    return EFI_SUCCESS;
}

// The UEFI attribute values for BY_HANDLE_PROTOCOL, GET_PROTOCOL and TEST_PROTOCOL.
constexpr UINT32 kOpenByHandleProtocol = 0x1, kOpenGetProtocol = 0x2, kOpenTestProtocol = 0x4;

EFI_STATUS open_protocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface, EFI_HANDLE agent,
                         EFI_HANDLE controller, UINT32 attributes) {
    SIMFW_ENTER(Service::OpenProtocol);
    Machine::State& s = current_state();
    HandleObject* h = find_handle(s, handle);
    if (!h || !protocol) return EFI_INVALID_PARAMETER;
    // Only a test open may omit the interface pointer.
    if (attributes != kOpenTestProtocol && !interface) return EFI_INVALID_PARAMETER;
    // Any other attribute value, including driver and exclusive opens and any combination of bits,
    // needs a live agent handle. controller is never checked.
    if (attributes != kOpenByHandleProtocol && attributes != kOpenGetProtocol && attributes != kOpenTestProtocol &&
        !find_handle(s, agent))
        return EFI_INVALID_PARAMETER;  // driver-style opens need an agent; their exclusivity is not modelled
    ProtocolEntry* e = find_entry(h, *protocol);
    if (!e) {
        if (interface && attributes != kOpenTestProtocol) *interface = nullptr;
        return EFI_UNSUPPORTED;
    }
    if (interface && attributes != kOpenTestProtocol) *interface = e->interface;
    return EFI_SUCCESS;
}

// No open is recorded, so close only checks that the agent is live and that the protocol is on the
// handle.
EFI_STATUS close_protocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent, EFI_HANDLE controller) {
    SIMFW_ENTER(Service::CloseProtocol);
    Machine::State& s = current_state();
    HandleObject* h = find_handle(s, handle);
    if (!h || !protocol || !find_handle(s, agent)) return EFI_INVALID_PARAMETER;
    return find_entry(h, *protocol) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS open_protocol_information(EFI_HANDLE, const EFI_GUID*, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY**, UINTN*) {
    SIMFW_ENTER(Service::OpenProtocolInformation);
    return EFI_UNSUPPORTED;
}

EFI_STATUS protocols_per_handle(EFI_HANDLE handle, EFI_GUID*** buffer, UINTN* count) {
    SIMFW_ENTER(Service::ProtocolsPerHandle);
    Machine::State& s = current_state();
    HandleObject* h = find_handle(s, handle);
    if (!h || !buffer || !count) return EFI_INVALID_PARAMETER;
    // The array of GUID pointers is a pool block the caller frees with FreePool. A live handle
    // always has at least one protocol, because removing the last one deletes it.
    auto* out = static_cast<EFI_GUID**>(pool_allocate(s, EfiBootServicesData, h->protocols.size() * sizeof(void*)));
    for (size_t i = 0; i < h->protocols.size(); i++) out[i] = const_cast<EFI_GUID*>(h->protocols[i].guid);
    *buffer = out;
    *count = h->protocols.size();
    return EFI_SUCCESS;
}

// Whether another handle already carries exactly this device path.
bool device_path_taken(Machine::State& s, const void* path) {
    // A negative size means the path has no end node, and such a path never counts as taken.
    const long long size = dp::size_without_end(path);
    if (size < 0) return false;
    for (EFI_HANDLE other : handles_by_protocol(s, EFI_DEVICE_PATH_PROTOCOL_GUID)) {
        const void* p = find_entry(static_cast<HandleObject*>(other), EFI_DEVICE_PATH_PROTOCOL_GUID)->interface;
        // Lengths are compared first, then the bytes before the end node.
        if (p && dp::size_without_end(p) == size && std::memcmp(p, path, static_cast<size_t>(size)) == 0) return true;
    }
    return false;
}

EFI_STATUS install_multiple_protocol_interfaces(EFI_HANDLE* handle, ...) {
    SIMFW_ENTER(Service::InstallMultipleProtocolInterfaces);
    Machine::State& s = current_state();
    if (!handle) return EFI_INVALID_PARAMETER;
    std::vector<std::pair<const EFI_GUID*, void*>> pairs;
    va_list args;
    va_start(args, handle);
    for (;;) {
        // The variadic list is GUID and interface pairs, ended by a null GUID.
        const EFI_GUID* guid = va_arg(args, const EFI_GUID*);
        if (!guid) break;
        pairs.push_back({guid, va_arg(args, void*)});
    }
    va_end(args);
    // The duplicate device-path test applies only when a new handle would be created and the path
    // is non-null. It returns before anything is installed.
    for (auto& [guid, interface] : pairs) {
        if (efi_guid_equal(*guid, EFI_DEVICE_PATH_PROTOCOL_GUID) && *handle == nullptr && interface &&
            device_path_taken(s, interface))
            return EFI_ALREADY_STARTED;
    }
    // h starts as the caller's handle, possibly null. The first install creates the handle and
    // later pairs land on it.
    EFI_HANDLE h = *handle;
    size_t done = 0;
    EFI_STATUS status = EFI_SUCCESS;
    for (; done < pairs.size(); done++) {
        status = install_protocol_entry(s, &h, *pairs[done].first, pairs[done].second);
        if (status != EFI_SUCCESS) break;
    }
    if (status != EFI_SUCCESS) {  // all or nothing
        // Undoes the pairs already installed. If the handle was new, removing its last protocol
        // marks it deleted. *handle is left unchanged.
        for (size_t i = 0; i < done; i++) uninstall_entry(s, h, *pairs[i].first, pairs[i].second);
        return status;
    }
    *handle = h;
    return EFI_SUCCESS;
}

EFI_STATUS uninstall_multiple_protocol_interfaces(EFI_HANDLE handle, ...) {
    SIMFW_ENTER(Service::UninstallMultipleProtocolInterfaces);
    Machine::State& s = current_state();
    std::vector<std::pair<const EFI_GUID*, void*>> pairs;
    va_list args;
    va_start(args, handle);
    for (;;) {
        const EFI_GUID* guid = va_arg(args, const EFI_GUID*);
        if (!guid) break;
        pairs.push_back({guid, va_arg(args, void*)});
    }
    va_end(args);
    // The handle is checked only after the variadic list is consumed.
    HandleObject* h = find_handle(s, handle);
    if (!h) return EFI_INVALID_PARAMETER;
    // Every pair is validated before any is removed, which makes the call all or nothing.
    for (auto& [guid, interface] : pairs) {
        ProtocolEntry* e = find_entry(h, *guid);
        if (!e || e->interface != interface) return EFI_INVALID_PARAMETER;  // UEFI: then nothing is removed
    }
    // If this removes every protocol, the handle is marked deleted.
    for (auto& [guid, interface] : pairs) uninstall_entry(s, handle, *guid, interface);
    return EFI_SUCCESS;
}

}  // namespace

// A null *handle creates a new HandleObject. Otherwise the handle must be live and must not
// already carry the GUID. next_sequence rises by one on every install across all handles, which
// gives handles_by_protocol its order.
EFI_STATUS install_protocol_entry(Machine::State& s, EFI_HANDLE* handle, const EFI_GUID& guid, void* interface) {
    HandleObject* h;
    if (*handle == nullptr) {
        s.db.handles.push_back(std::make_unique<HandleObject>());
        h = s.db.handles.back().get();
    } else {
        h = find_handle(s, *handle);
        if (!h) return EFI_INVALID_PARAMETER;
        if (find_entry(h, guid)) return EFI_INVALID_PARAMETER;  // already installed on this handle
    }
    h->protocols.push_back({intern_guid(s, guid), interface, s.db.next_sequence++});
    *handle = h;
    return EFI_SUCCESS;
}

void install_protocol_services(Machine::State& s) {
    s.bs.InstallProtocolInterface = install_protocol_interface;
    s.bs.ReinstallProtocolInterface = reinstall_protocol_interface;
    s.bs.UninstallProtocolInterface = uninstall_protocol_interface;
    s.bs.HandleProtocol = handle_protocol;
    s.bs.RegisterProtocolNotify = register_protocol_notify;
    s.bs.LocateHandle = locate_handle;
    s.bs.LocateHandleBuffer = locate_handle_buffer;
    s.bs.LocateProtocol = locate_protocol;
    s.bs.OpenProtocol = open_protocol;
    s.bs.CloseProtocol = close_protocol;
    s.bs.OpenProtocolInformation = open_protocol_information;
    s.bs.ProtocolsPerHandle = protocols_per_handle;
    s.bs.InstallMultipleProtocolInterfaces = install_multiple_protocol_interfaces;
    s.bs.UninstallMultipleProtocolInterfaces = uninstall_multiple_protocol_interfaces;
}

// The marker is an ordinary GUID entry with a null interface, so the handle appears in AllHandles
// searches.
EFI_HANDLE Machine::create_handle() {
    // A handle exists only with a protocol on it; this one carries a private marker.
    static constexpr EFI_GUID kMarker = {0x51af3f00, 0x5e3a, 0x4d1b, {0x9c, 0x1e, 0x73, 0x69, 0x6d, 0x66, 0x77, 0x00}};
    EFI_HANDLE h = nullptr;
    install_protocol_entry(*state_, &h, kMarker, nullptr);
    return h;
}

EFI_HANDLE Machine::install_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
    EFI_HANDLE h = handle;
    const EFI_STATUS status = install_protocol_entry(*state_, &h, guid, interface);
    // A failure fails the test, and the returned value is then the handle passed in.
    if (status != EFI_SUCCESS)
        ADD_FAILURE() << "simfw: install_protocol " << guid_text(guid) << " failed (bad handle or already there)";
    return h;
}

EFI_HANDLE Machine::install_device_path(EFI_HANDLE handle, const dp::Bytes& path) {
    // A path without an end node fails the test but is still installed.
    if (dp::size_without_end(path.data(), path.size()) < 0) ADD_FAILURE() << "simfw: device path without end node";
    // keep stores a copy in the machine's state and installs that copy's address, not the caller's
    // buffer.
    return install_protocol(handle, EFI_DEVICE_PATH_PROTOCOL_GUID, keep(path.data(), path.size()));
}

// Returns null for an unknown or deleted handle or a missing protocol. Unlike the boot services,
// it goes through no SIMFW_ENTER.
void* Machine::protocol(EFI_HANDLE handle, const EFI_GUID& guid) const {
    HandleObject* h = find_handle(*state_, handle);
    if (!h) return nullptr;
    ProtocolEntry* e = find_entry(h, guid);
    return e ? e->interface : nullptr;
}

std::vector<EFI_HANDLE> Machine::handles() const { return all_handles(*state_); }

// Each call appends a new copy, and the returned pointer addresses that copy's bytes.
void* Machine::keep(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    state_->db.kept.emplace_back(p, p + size);
    return state_->db.kept.back().data();
}

}  // namespace simfw
