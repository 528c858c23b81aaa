// The simulated UEFI firmware: one Machine per test. See README.md.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "simfw/device_path.h"
#include "simfw/service.h"
#include "simfw/machine_spec.h"
#include "uefi/efi.h"

namespace simfw {

// Virtual time since the machine was built.
using Time = std::chrono::nanoseconds;

// What the code under test holds, per memory type: pages from AllocatePages
// (not yet freed) and blocks/bytes from AllocatePool. Firmware-owned memory is
// not included. Types with nothing held have no entry, so == compares content.
struct Holdings {
    std::map<UINT32, UINT64> pages;
    std::map<UINT32, UINT64> pool_blocks;
    std::map<UINT32, UINT64> pool_bytes;
    bool operator==(const Holdings&) const = default;
};
void PrintTo(const Holdings& h, std::ostream* os);

struct HeldBlock {
    UINT64 address;
    UINT64 size;  // bytes
    UINT32 type;
    bool pool;  // false: pages from AllocatePages
};
const char* memory_type_name(UINT32 type);

struct Variable {
    UINT32 attributes = 0;
    std::vector<uint8_t> data;
    bool read_only = false;  // SetVariable returns EFI_WRITE_PROTECTED
    // Not 0: the size GetVariable reports when the buffer is too small, in
    // place of data.size() (a firmware whose size answer is wrong).
    UINT64 claimed_size = 0;
};

// A pool block as it was at the moment FreePool released it.
struct FreedPoolBlock {
    const void* address;
    UINT32 type;
    std::vector<uint8_t> contents;
};

// One AllocatePages call as the firmware received it.
struct PageRequest {
    EFI_ALLOCATE_TYPE type;
    EFI_MEMORY_TYPE memory_type;
    UINTN pages;
    EFI_PHYSICAL_ADDRESS given;    // *Memory on entry: the highest address for AllocateMaxAddress
    EFI_PHYSICAL_ADDRESS granted;  // the run's start, 0 when the call failed
};

struct VirtualMapCall {
    UINTN memory_map_size = 0;
    UINTN descriptor_size = 0;
    UINT32 descriptor_version = 0;
    std::vector<uint8_t> raw;                         // the bytes given, as given
    std::vector<EFI_MEMORY_DESCRIPTOR> descriptors;  // read at descriptor_size stride
};

// A DisconnectController call that found its controller handle.
struct DisconnectCall {
    EFI_HANDLE controller;
    EFI_HANDLE driver_image;  // nullptr: every driver
    EFI_HANDLE child;         // nullptr: every child
};

struct ResetCall {
    EFI_RESET_TYPE type;
    EFI_STATUS status;
    std::vector<uint8_t> data;
};

class Machine {
public:
    explicit Machine(MachineSpec spec = MachineSpec::qemu_virt());
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // ---- tables ----
    EFI_SYSTEM_TABLE* system_table();
    EFI_HANDLE image_handle();
    // The tables themselves; they stay valid (and trip the tripwire) after
    // ExitBootServices even though the system table no longer points at them.
    EFI_BOOT_SERVICES* boot_services();
    EFI_RUNTIME_SERVICES* runtime_services();
    const MachineSpec& spec() const;

    // ---- memory (memory.cpp, pool.cpp, holdings.cpp) ----
    std::vector<EFI_MEMORY_DESCRIPTOR> memory_map() const;  // sorted by address
    UINTN map_key() const;
    std::optional<EFI_MEMORY_DESCRIPTOR> descriptor_at(EFI_PHYSICAL_ADDRESS address) const;
    bool is_backed(EFI_PHYSICAL_ADDRESS address, UINT64 size = 1) const;
    // Makes the map n descriptors longer at once (firmware-owned single pages
    // carved from the largest free range). Combine with on_call to change the
    // map between two GetMemoryMap calls.
    void add_map_descriptors(unsigned n);
    // Firmware-owned pages (highest fit below max_address), for placing test
    // data such as a device tree; not part of holdings().
    EFI_PHYSICAL_ADDRESS firmware_allocate(EFI_MEMORY_TYPE type, UINT64 bytes, UINT64 max_address = ~0ULL);
    UINT64 pages_allocated(UINT32 type) const;
    UINT64 pool_blocks(UINT32 type) const;
    UINT64 pool_bytes(UINT32 type) const;
    // Every block FreePool released, in order, with its contents at the
    // moment of the call: shows that code wiped what it gave back.
    const std::vector<FreedPoolBlock>& freed_pool() const;
    // Every AllocatePages call that got past fault injection, in order:
    // shows the ceiling code asked for, where memory alone cannot.
    const std::vector<PageRequest>& page_requests() const;
    // A pool block that an earlier boot stage allocated and left behind,
    // holding a copy of contents; counted in holdings() like any pool block.
    void* earlier_stage_pool(EFI_MEMORY_TYPE type, const std::vector<uint8_t>& contents);
    Holdings holdings() const;
    // Success when no memory type holds more pages, pool blocks or pool bytes
    // than in `before`; the failure message lists what is held beyond.
    ::testing::AssertionResult nothing_held_beyond(const Holdings& before) const;
    // Each pool block and page allocation the code under test holds now.
    std::vector<HeldBlock> held_blocks() const;
    // Whether [address, address + size) lies in memory that is still live:
    // a held pool block, held pages or memory the firmware owns (any map
    // entry that is not free). Freed pool and freed pages are not.
    bool is_live_memory(const void* address, UINT64 size = 1) const;

    // ---- configuration tables (config_tables.cpp) ----
    void install_config_table(const EFI_GUID& guid, void* table);  // add or replace; not counted
    void* config_table(const EFI_GUID& guid) const;                // nullptr if absent
    UINTN config_table_count() const;

    // ---- protocol database (protocols.cpp, loaded_image.cpp) ----
    EFI_HANDLE create_handle();
    // Adds a protocol to a handle (nullptr: a new handle); returns the handle.
    EFI_HANDLE install_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);
    // A new handle (or `handle`) with a device path protocol holding a copy of `path`.
    EFI_HANDLE install_device_path(EFI_HANDLE handle, const dp::Bytes& path);
    void* protocol(EFI_HANDLE handle, const EFI_GUID& guid) const;  // nullptr if absent
    std::vector<EFI_HANDLE> handles() const;                         // creation order
    // Keeps a copy of the bytes alive as long as the machine; returns it.
    void* keep(const void* data, size_t size);
    EFI_LOADED_IMAGE_PROTOCOL& loaded_image();
    // LoadOptions as UTF-16 (with a terminating NUL counted in LoadOptionsSize
    // unless nul_terminated is false), or raw bytes (any size, even odd).
    void set_load_options(const std::u16string& text, bool nul_terminated = true);
    void set_load_options_raw(const std::vector<uint8_t>& bytes);

    // ---- console (console_out.cpp, console_in.cpp) ----
    std::string console_text() const;                 // UTF-8 of all OutputString text
    const std::u16string& console_utf16() const;      // raw UTF-16, as written
    const std::vector<std::u16string>& console_writes() const;  // one entry per OutputString call
    void clear_console();
    // Scripted key presses, available from virtual time `at` (default: now).
    void press_key(char16_t unicode, std::optional<Time> at = std::nullopt);
    void press_scan_key(UINT16 scan_code, std::optional<Time> at = std::nullopt);
    void type_text(const std::u16string& text, std::optional<Time> at = std::nullopt);
    size_t keys_pending() const;  // scripted keys not yet read

    // ---- virtual clock and events (events.cpp) ----
    Time now() const;
    void advance_clock(Time by);  // fires due timers on the way

    // ---- variables (variables.cpp) ----
    void set_variable(const std::u16string& name, const EFI_GUID& guid, UINT32 attributes,
                      const std::vector<uint8_t>& data, bool read_only = false);
    void set_variable(const std::u16string& name, const EFI_GUID& guid, const Variable& variable);
    std::optional<Variable> variable(const std::u16string& name, const EFI_GUID& guid) const;
    size_t variable_count() const;

    // ---- runtime services (runtime.cpp) ----
    const std::optional<VirtualMapCall>& virtual_map_call() const;
    void set_virtual_address_map_status(EFI_STATUS status);
    const std::vector<ResetCall>& resets() const;
    UINTN watchdog_timeout() const;  // last SetWatchdogTimer timeout (seconds)
    // DisconnectController calls carried out, in order (misc_services.cpp).
    const std::vector<DisconnectCall>& disconnect_calls() const;

    // ---- ExitBootServices (exit_boot_services.cpp) ----
    bool boot_services_exited() const;
    EFI_HANDLE exit_boot_services_image_handle() const;  // as passed in the successful call

    // ---- faults, hooks, call counts (faults.cpp) ----
    // The nth call (1-based, counted from now) of `service` returns `status`
    // without doing anything; out-parameters stay untouched.
    void fail_nth(Service service, unsigned nth, EFI_STATUS status);
    void fail_every(Service service, EFI_STATUS status);  // every call from now on
    // The nth call (1-based, counted from now) and every later call fail.
    void fail_from_nth(Service service, unsigned nth, EFI_STATUS status);
    void clear_faults();
    // Runs fn before the body of the nth call (1-based, counted from now) of
    // `service`, or before every call when nth == 0.
    void on_call(Service service, unsigned nth, std::function<void()> fn);
    unsigned calls(Service service) const;
    void reset_call_counts();
    // Records every service and protocol method called from now on, in order.
    void log_calls();
    const std::vector<Service>& call_log() const;

    // ---- extensions ----
    // Keeps a protocol model (or any object) alive as long as the machine;
    // models are destroyed first, while the machine still exists.
    template <typename T, typename... Args>
    T& emplace_model(Args&&... args) {
        auto model = std::make_shared<T>(std::forward<Args>(args)...);
        models_.push_back(model);
        return *model;
    }

    struct State;  // internal, see state.h; for protocol models' own files
    State& state() { return *state_; }
    const State& state() const { return *state_; }

private:
    std::unique_ptr<State> state_;
    std::vector<std::shared_ptr<void>> models_;
};

// The machine under construction or alive; fails the test when there is none.
Machine& current_machine();

}  // namespace simfw
