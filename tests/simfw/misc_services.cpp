// Small boot services: TPL, CopyMem/SetMem, CRC32, monotonic count, watchdog,
// and the image/driver services the model does not implement.
#include <cstring>

#include "simfw/state.h"

namespace simfw {

namespace {

EFI_TPL raise_tpl(EFI_TPL new_tpl) {
    enter(Service::RaiseTPL);
    Machine::State& s = current_state();
    const EFI_TPL old = s.tpl;
    if (new_tpl < old) ADD_FAILURE() << "simfw: RaiseTPL to " << new_tpl << " below the current TPL " << old;
    s.tpl = new_tpl;
    return old;
}

void restore_tpl(EFI_TPL old_tpl) {
    enter(Service::RestoreTPL);
    Machine::State& s = current_state();
    if (old_tpl > s.tpl) ADD_FAILURE() << "simfw: RestoreTPL to " << old_tpl << " above the current TPL " << s.tpl;
    s.tpl = old_tpl;
}

void copy_mem(void* destination, const void* source, UINTN length) {
    enter(Service::CopyMem);
    if (length) std::memmove(destination, source, length);  // overlap-safe, as UEFI requires
}

void set_mem(void* buffer, UINTN size, UINT8 value) {
    enter(Service::SetMem);
    if (size) std::memset(buffer, value, size);
}

EFI_STATUS calculate_crc32(const void* data, UINTN size, UINT32* crc) {
    SIMFW_ENTER(Service::CalculateCrc32);
    if (!data || !crc || size == 0) return EFI_INVALID_PARAMETER;
    *crc = crc32(data, size);
    return EFI_SUCCESS;
}

EFI_STATUS get_next_monotonic_count(UINT64* count) {
    SIMFW_ENTER(Service::GetNextMonotonicCount);
    if (!count) return EFI_INVALID_PARAMETER;
    *count = current_state().monotonic_count++;
    return EFI_SUCCESS;
}

EFI_STATUS set_watchdog_timer(UINTN timeout, UINT64 code, UINTN data_size, CHAR16* data) {
    SIMFW_ENTER(Service::SetWatchdogTimer);
    // Codes up to 0xFFFF are the firmware's, yet EDK2 accepts (0, 0, 0, NULL)
    // to disable the watchdog, and so does the model.
    current_state().watchdog_timeout = timeout;
    return EFI_SUCCESS;
}

EFI_STATUS load_image(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*, void*, UINTN, EFI_HANDLE*) {
    SIMFW_ENTER(Service::LoadImage);
    return EFI_UNSUPPORTED;
}

EFI_STATUS start_image(EFI_HANDLE, UINTN*, CHAR16**) {
    SIMFW_ENTER(Service::StartImage);
    return EFI_UNSUPPORTED;
}

// Exit cannot leave the caller on the host; it fails the test instead.
EFI_STATUS exit_image(EFI_HANDLE, EFI_STATUS status, UINTN, CHAR16*) {
    SIMFW_ENTER(Service::Exit);
    ADD_FAILURE() << "simfw: Exit called (status 0x" << std::hex << status
                  << "); the model cannot unwind the image — return from the entry point instead";
    return EFI_UNSUPPORTED;
}

EFI_STATUS unload_image(EFI_HANDLE) {
    SIMFW_ENTER(Service::UnloadImage);
    return EFI_UNSUPPORTED;
}

EFI_STATUS connect_controller(EFI_HANDLE, EFI_HANDLE*, EFI_DEVICE_PATH_PROTOCOL*, BOOLEAN) {
    SIMFW_ENTER(Service::ConnectController);
    return EFI_NOT_FOUND;  // no drivers
}

// No drivers are modelled: the call is recorded and succeeds ("no drivers
// managing ControllerHandle" is a success in UEFI).
EFI_STATUS disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver_image, EFI_HANDLE child) {
    SIMFW_ENTER(Service::DisconnectController);
    Machine::State& s = current_state();
    if (!find_handle(s, controller)) return EFI_INVALID_PARAMETER;
    s.disconnects.push_back({controller, driver_image, child});
    return EFI_SUCCESS;
}

}  // namespace

void install_misc_services(Machine::State& s) {
    s.bs.RaiseTPL = raise_tpl;
    s.bs.RestoreTPL = restore_tpl;
    s.bs.CopyMem = copy_mem;
    s.bs.SetMem = set_mem;
    s.bs.CalculateCrc32 = calculate_crc32;
    s.bs.GetNextMonotonicCount = get_next_monotonic_count;
    s.bs.SetWatchdogTimer = set_watchdog_timer;
    s.bs.LoadImage = load_image;
    s.bs.StartImage = start_image;
    s.bs.Exit = exit_image;
    s.bs.UnloadImage = unload_image;
    s.bs.ConnectController = connect_controller;
    s.bs.DisconnectController = disconnect_controller;
}

UINTN Machine::watchdog_timeout() const { return state_->watchdog_timeout; }

const std::vector<DisconnectCall>& Machine::disconnect_calls() const { return state_->disconnects; }

}  // namespace simfw
