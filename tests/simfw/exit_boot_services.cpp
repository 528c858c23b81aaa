// ExitBootServices: the map key check, the system table fields UEFI clears,
// and the tripwire (see enter() in faults.cpp).
#include "simfw/state.h"

namespace simfw {

namespace {

EFI_STATUS exit_boot_services(EFI_HANDLE image_handle, UINTN map_key) {
    SIMFW_ENTER(Service::ExitBootServices);
    Machine::State& s = current_state();
    if (map_key != s.memory.key) {
        s.exit_retry_window = true;
        return EFI_INVALID_PARAMETER;
    }

    // Notify the exit-boot-services group while boot services still work.
    for (auto& [handle, e] : s.events) {
        if (!e->closed && e->group && efi_guid_equal(*e->group, kExitBootServicesGroup)) {
            signal_event(s, handle);
            break;  // signalling one member signals the whole group
        }
    }

    s.exited = true;
    s.exit_image_handle = image_handle;
    disarm_all_timers(s);
    // UEFI: "On success, several fields of the EFI System Table should be set
    // to NULL ... ConsoleInHandle, ConIn, ConsoleOutHandle, ConOut,
    // StandardErrorHandle, StdErr, and BootServicesTable", CRC recomputed.
    s.st.ConsoleInHandle = nullptr;
    s.st.ConIn = nullptr;
    s.st.ConsoleOutHandle = nullptr;
    s.st.ConOut = nullptr;
    s.st.StandardErrorHandle = nullptr;
    s.st.StdErr = nullptr;
    s.st.BootServices = nullptr;
    refresh_system_table_crc(s);
    return EFI_SUCCESS;
}

}  // namespace

void install_exit_boot_services(Machine::State& s) { s.bs.ExitBootServices = exit_boot_services; }

bool Machine::boot_services_exited() const { return state_->exited; }

EFI_HANDLE Machine::exit_boot_services_image_handle() const { return state_->exit_image_handle; }

}  // namespace simfw
