/*
 * Maps each Service value to its name and kind, and says whether its C signature returns an
 * EFI_STATUS. The two tables are expanded from the same SIMFW_SERVICES list as the enum, so a
 * service's enum value indexes both directly.
 */
#include "simfw/service.h"

namespace simfw {

const char* service_name(Service s) {
    static const char* const names[] = {
#define SIMFW_SERVICE_NAME(name, kind) #name,
        SIMFW_SERVICES(SIMFW_SERVICE_NAME)
#undef SIMFW_SERVICE_NAME
    };
    const size_t i = static_cast<size_t>(s);
    // Values at or past kServiceCount, such as Count_ itself, get "?" rather than an out-of-range
    // read.
    return i < kServiceCount ? names[i] : "?";
}

ServiceKind service_kind(Service s) {
    static const ServiceKind kinds[] = {
#define SIMFW_SERVICE_KIND(name, kind) ServiceKind::kind,
        SIMFW_SERVICES(SIMFW_SERVICE_KIND)
#undef SIMFW_SERVICE_KIND
    };
    // Unlike service_name, this indexes without a range check, so it takes only values below
    // kServiceCount.
    return kinds[static_cast<size_t>(s)];
}

bool service_returns_status(Service s) {
    // Lists the entries whose signature returns void or a non-status value; each of these has a
    // different C return type than EFI_STATUS. Every other service is assumed to return
    // EFI_STATUS.
    switch (s) {
        case Service::RaiseTPL:
        case Service::RestoreTPL:
        case Service::CopyMem:
        case Service::SetMem:
        case Service::ResetSystem:
        case Service::DevicePathFromText_ConvertTextToDevicePath:
            return false;
        default:
            return true;
    }
}

}  // namespace simfw
