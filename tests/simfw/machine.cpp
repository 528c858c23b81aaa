// Machine lifetime: builds the tables, owns the state, finds the current machine.
#include "simfw/machine.h"

#include "firmware/system_table.h"
#include "simfw/state.h"

namespace simfw {

namespace {
// The one machine current_machine() hands out; the constructor sets it and the destructor clears
// it only while it still points at that machine.
Machine* g_current = nullptr;

constexpr UINT64 kBootServicesSignature = 0x56524553544f4f42ULL;     // "BOOTSERV"
constexpr UINT64 kRuntimeServicesSignature = 0x56524553544e5552ULL;  // "RUNTSERV"
constexpr UINT32 kUefiRevision = (2 << 16) | 100;                    // 2.10
}  // namespace

Machine& current_machine() {
    // Aborts rather than returning, since there is no machine to give a reference to; ADD_FAILURE
    // records the message first.
    if (!g_current) {
        ADD_FAILURE() << "simfw: a firmware service was called with no Machine alive";
        std::abort();
    }
    return *g_current;
}

Machine::State& current_state() { return current_machine().state(); }

Machine::Machine(MachineSpec spec) : state_(std::make_unique<State>()) {
    // A second machine is still made current after the failure is recorded, replacing the first.
    if (g_current) ADD_FAILURE() << "simfw: a second Machine was built while another one is alive";
    // Set before any service is installed, so install steps that call current_machine() or
    // current_state() already find this machine.
    g_current = this;
    State& s = *state_;
    s.spec = std::move(spec);
    // FirmwareVendor points into this copy, so vendor must not be reassigned while the table is in
    // use.
    s.vendor = s.spec.firmware_vendor;

    // The CRC field starts at 0 and is filled in only after every install step has written its
    // function pointers.
    s.bs.Hdr = {kBootServicesSignature, kUefiRevision, sizeof(EFI_BOOT_SERVICES), 0, 0};
    s.rt.Hdr = {kRuntimeServicesSignature, kUefiRevision, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
    s.st.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, kUefiRevision, sizeof(EFI_SYSTEM_TABLE), 0, 0};
    s.st.FirmwareVendor = s.vendor.data();
    s.st.FirmwareRevision = s.spec.firmware_revision;
    s.st.BootServices = &s.bs;
    s.st.RuntimeServices = &s.rt;

    build_memory(s);
    install_memory_services(s);
    install_pool_services(s);
    install_event_services(s);
    install_protocol_services(s);
    install_locate_device_path(s);
    install_config_table_services(s);
    install_misc_services(s);
    install_exit_boot_services(s);
    install_runtime_services(s);
    install_variable_services(s);
    // Keep it ahead of any step that creates a handle so the image handle stays the first one.
    install_loaded_image(*this, s);  // the image handle is the first handle
    install_console(*this, s);

    // The CRCs cover whole tables, so a table changed after this point needs its CRC recomputed.
    update_crc(&s.bs.Hdr, sizeof s.bs);
    update_crc(&s.rt.Hdr, sizeof s.rt);
    refresh_system_table_crc(s);
    if (s.spec.set_stub_system_table) firmware_system_table = &s.st;
}

Machine::~Machine() {
    // Models go first so their destructors still see a live state and current machine.
    models_.clear();
    State& s = *state_;
    release_pool(s);
    release_memory(s);
    // Reset even when set_stub_system_table was false.
    firmware_system_table = nullptr;
    if (g_current == this) g_current = nullptr;
}

EFI_SYSTEM_TABLE* Machine::system_table() { return &state_->st; }
EFI_HANDLE Machine::image_handle() { return state_->image_handle; }
EFI_BOOT_SERVICES* Machine::boot_services() { return &state_->bs; }
EFI_RUNTIME_SERVICES* Machine::runtime_services() { return &state_->rt; }
const MachineSpec& Machine::spec() const { return state_->spec; }

void refresh_system_table_crc(Machine::State& s) {
    // Re-run after each change to config_tables, since a grown vector moves its storage; an empty
    // list gives nullptr rather than the empty vector's data(), and the CRC is recomputed over the
    // updated count and pointer.
    s.st.NumberOfTableEntries = s.config_tables.size();
    s.st.ConfigurationTable = s.config_tables.empty() ? nullptr : s.config_tables.data();
    update_crc(&s.st.Hdr, sizeof s.st);
}

}  // namespace simfw
