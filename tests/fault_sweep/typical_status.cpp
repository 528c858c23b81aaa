/*
 * Maps each simulated firmware service to a failure status. Named boot and runtime services are
 * handled by an explicit switch, protocol methods by how their service name ends, and anything
 * else gets EFI_UNSUPPORTED.
 */
#include "fault_sweep/typical_status.h"

#include <cstring>

namespace fault_sweep {

namespace {

// True when the service name ends with suffix; a name shorter than the suffix never matches.
bool method_of(simfw::Service service, const char* suffix) {
    const char* name = simfw::service_name(service);
    const size_t n = std::strlen(name), k = std::strlen(suffix);
    return n >= k && std::strcmp(name + n - k, suffix) == 0;
}

}  // namespace

EFI_STATUS typical_failure(simfw::Service service) {
    using simfw::Service;
    switch (service) {
        case Service::AllocatePages:
        case Service::AllocatePool:
        case Service::CreateEvent:
        case Service::CreateEventEx:
        case Service::InstallConfigurationTable:
            return EFI_OUT_OF_RESOURCES;
        case Service::FreePages:
        case Service::LocateHandle:
        case Service::LocateHandleBuffer:
        case Service::LocateDevicePath:
        case Service::LocateProtocol:
        case Service::GetVariable:
            return EFI_NOT_FOUND;
        case Service::GetMemoryMap:
        case Service::FreePool:
        case Service::SetTimer:
        case Service::CloseEvent:
        case Service::ExitBootServices:  // a stale map key
            return EFI_INVALID_PARAMETER;
        case Service::HandleProtocol:
        case Service::OpenProtocol:
        case Service::WaitForEvent:
        case Service::SetVirtualAddressMap:
            return EFI_UNSUPPORTED;
        case Service::SetVariable:
            return EFI_WRITE_PROTECTED;
        case Service::CheckEvent:
            return EFI_NOT_READY;
        default:
            break;
    }
    // Protocol methods, by what they do.
    if (method_of(service, "GetRNG") || method_of(service, "ReadKeyStroke")) return EFI_NOT_READY;
    if (method_of(service, "HashLogExtendEvent")) return EFI_VOLUME_FULL;
    if (method_of(service, "GetMemoryAttributes")) return EFI_NO_MAPPING;
    // Any name ending in "Open" or "LoadFile" matches, whatever protocol the method belongs to.
    if (method_of(service, "Open") || method_of(service, "LoadFile")) return EFI_NOT_FOUND;
    if (method_of(service, "GetInfo")) return EFI_BUFFER_TOO_SMALL;
    // Services the switch and the suffixes do not cover.
    return EFI_UNSUPPORTED;
}

}  // namespace fault_sweep
