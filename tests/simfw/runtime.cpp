// Runtime services other than variables: time, SetVirtualAddressMap,
// ConvertPointer, ResetSystem.
#include <cstring>

#include "simfw/state.h"

namespace simfw {

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Trace for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080. Then 4 * 146097 +
    // 135080 - 719468 = 0, so the epoch maps to day 0. January and February count as the end of
    // the previous year, so a leap day falls at the end of the shifted year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of days_from_civil on the same March-based year; the final line moves January and
// February back into the following civil year.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Simulated time is rtc_start plus the count of s.now, treated as nanoseconds. The sum goes
// through whole seconds since 1970 so that carries ripple up to the year. From 23:59:59 with
// Nanosecond 500000000, a count of 600000000 gives ns_total 1.1e9. That adds one second and rolls
// over to 00:00:00 of the next day with Nanosecond 100000000.
EFI_STATUS get_time(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities) {
    SIMFW_ENTER(Service::GetTime);
    Machine::State& s = current_state();
    if (!time) return EFI_INVALID_PARAMETER;
    const EFI_TIME& base = s.spec.rtc_start;
    const int64_t ns_total = base.Nanosecond + s.now.count();
    const int64_t seconds = days_from_civil(base.Year, base.Month, base.Day) * 86400 + base.Hour * 3600 +
                            base.Minute * 60 + base.Second + ns_total / 1000000000;
    int64_t y;
    unsigned m, d;
    civil_from_days(seconds / 86400, y, m, d);
    const int64_t day_seconds = seconds % 86400;
    *time = base;
    time->Year = static_cast<UINT16>(y);
    time->Month = static_cast<UINT8>(m);
    time->Day = static_cast<UINT8>(d);
    time->Hour = static_cast<UINT8>(day_seconds / 3600);
    time->Minute = static_cast<UINT8>(day_seconds / 60 % 60);
    time->Second = static_cast<UINT8>(day_seconds % 60);
    time->Nanosecond = static_cast<UINT32>(ns_total % 1000000000);
    // Capabilities are fixed: resolution 1, accuracy 50000000, SetsToZero false.
    if (capabilities) *capabilities = EFI_TIME_CAPABILITIES{1, 50000000, 0};
    return EFI_SUCCESS;
}

EFI_STATUS set_time(EFI_TIME*) {
    SIMFW_ENTER(Service::SetTime);
    return EFI_UNSUPPORTED;
}

EFI_STATUS get_wakeup_time(BOOLEAN*, BOOLEAN*, EFI_TIME*) {
    SIMFW_ENTER(Service::GetWakeupTime);
    return EFI_UNSUPPORTED;
}

EFI_STATUS set_wakeup_time(BOOLEAN, EFI_TIME*) {
    SIMFW_ENTER(Service::SetWakeupTime);
    return EFI_UNSUPPORTED;
}

EFI_STATUS set_virtual_address_map(UINTN map_size, UINTN descriptor_size, UINT32 descriptor_version,
                                   EFI_MEMORY_DESCRIPTOR* map) {
    SIMFW_ENTER(Service::SetVirtualAddressMap);
    Machine::State& s = current_state();
    // Not at runtime yet, or already virtual: UEFI says EFI_UNSUPPORTED.
    if (!s.exited || s.virtual_mode) return EFI_UNSUPPORTED;
    // The call is recorded before validation, so a test can inspect what the code under test
    // passed even when it is rejected.
    VirtualMapCall call;
    call.memory_map_size = map_size;
    call.descriptor_size = descriptor_size;
    call.descriptor_version = descriptor_version;
    if (map && map_size) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(map);
        call.raw.assign(bytes, bytes + map_size);
        if (descriptor_size >= sizeof(EFI_MEMORY_DESCRIPTOR)) {
            // Descriptors are stepped by the caller's descriptor_size, which may exceed the
            // struct. Only the struct-sized prefix of each is read, and the loop bound keeps that
            // read inside map_size.
            for (UINTN off = 0; off + sizeof(EFI_MEMORY_DESCRIPTOR) <= map_size; off += descriptor_size) {
                EFI_MEMORY_DESCRIPTOR d;
                std::memcpy(&d, bytes + off, sizeof d);
                call.descriptors.push_back(d);
            }
        }
    }
    s.virtual_map = std::move(call);  // the latest call, whatever its outcome
    if (descriptor_version != EFI_MEMORY_DESCRIPTOR_VERSION || descriptor_size < sizeof(EFI_MEMORY_DESCRIPTOR) ||
        !map) {
        return EFI_INVALID_PARAMETER;
    }
    // The result can be set with set_virtual_address_map_status. Only success switches to virtual
    // mode, after which a second call gets EFI_UNSUPPORTED at the top.
    if (s.virtual_map_status == EFI_SUCCESS) s.virtual_mode = true;
    return s.virtual_map_status;
}

EFI_STATUS convert_pointer(UINTN, void** address) {
    SIMFW_ENTER(Service::ConvertPointer);
    Machine::State& s = current_state();
    if (!address) return EFI_INVALID_PARAMETER;
    // virtual_mode is set only after virtual_map has been assigned, so the dereference of
    // virtual_map below always finds a value.
    if (!s.virtual_mode) return EFI_UNSUPPORTED;
    const UINT64 p = reinterpret_cast<uintptr_t>(*address);
    for (const EFI_MEMORY_DESCRIPTOR& d : s.virtual_map->descriptors) {
        if (!(d.Attribute & EFI_MEMORY_RUNTIME)) continue;
        // Only EFI_MEMORY_RUNTIME descriptors translate. With PhysicalStart 0x1000, NumberOfPages
        // 2 and VirtualStart 0xffff0000, address 0x1800 becomes 0xffff0800, and 0x3000 falls
        // outside the range.
        if (p >= d.PhysicalStart && p < d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE) {
            *address = reinterpret_cast<void*>(static_cast<uintptr_t>(p - d.PhysicalStart + d.VirtualStart));
            return EFI_SUCCESS;
        }
    }
    return EFI_NOT_FOUND;
}

EFI_STATUS get_next_high_monotonic_count(UINT32* high) {
    SIMFW_ENTER(Service::GetNextHighMonotonicCount);
    Machine::State& s = current_state();
    if (!high) return EFI_INVALID_PARAMETER;
    // Bumps the high 32 bits and clears the low 32: a count of 0x100000005 becomes 0x200000000,
    // and *high is 2.
    s.monotonic_count = ((s.monotonic_count >> 32) + 1) << 32;
    *high = static_cast<UINT32>(s.monotonic_count >> 32);
    return EFI_SUCCESS;
}

// ResetSystem does not return on a real machine; the model records the call
// and returns, so the code under test must not go on after it.
void reset_system(EFI_RESET_TYPE type, EFI_STATUS status, UINTN data_size, void* data) {
    // ResetSystem returns void and is listed by service_returns_status, so it calls enter directly
    // rather than SIMFW_ENTER.
    enter(Service::ResetSystem);
    ResetCall call{type, status, {}};
    if (data && data_size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        call.data.assign(bytes, bytes + data_size);
    }
    current_state().resets.push_back(std::move(call));
}

EFI_STATUS update_capsule(EFI_CAPSULE_HEADER**, UINTN, EFI_PHYSICAL_ADDRESS) {
    SIMFW_ENTER(Service::UpdateCapsule);
    return EFI_UNSUPPORTED;
}

EFI_STATUS query_capsule_capabilities(EFI_CAPSULE_HEADER**, UINTN, UINT64*, EFI_RESET_TYPE*) {
    SIMFW_ENTER(Service::QueryCapsuleCapabilities);
    return EFI_UNSUPPORTED;
}

}  // namespace

// Fills every runtime-service pointer this file implements; the variable services are not set
// here.
void install_runtime_services(Machine::State& s) {
    s.rt.GetTime = get_time;
    s.rt.SetTime = set_time;
    s.rt.GetWakeupTime = get_wakeup_time;
    s.rt.SetWakeupTime = set_wakeup_time;
    s.rt.SetVirtualAddressMap = set_virtual_address_map;
    s.rt.ConvertPointer = convert_pointer;
    s.rt.GetNextHighMonotonicCount = get_next_high_monotonic_count;
    s.rt.ResetSystem = reset_system;
    s.rt.UpdateCapsule = update_capsule;
    s.rt.QueryCapsuleCapabilities = query_capsule_capabilities;
}

// Empty until SetVirtualAddressMap has been called after exit; afterwards it holds the latest
// call, including rejected ones.
const std::optional<VirtualMapCall>& Machine::virtual_map_call() const { return state_->virtual_map; }
void Machine::set_virtual_address_map_status(EFI_STATUS status) { state_->virtual_map_status = status; }
const std::vector<ResetCall>& Machine::resets() const { return state_->resets; }

}  // namespace simfw
