// Internal: the machine's state, shared by the service implementations.
// Not for tests: include simfw/machine.h.
#pragma once

#include <array>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "simfw/machine.h"

namespace simfw {

// EFI_EVENT_GROUP_EXIT_BOOT_SERVICES
inline constexpr EFI_GUID kExitBootServicesGroup = {
    0x27abf055, 0xb1b8, 0x4c26, {0x80, 0x48, 0x74, 0x8f, 0x37, 0xba, 0xa2, 0xdf}};

struct MapEntry {
    UINT32 type;
    UINT64 start;
    UINT64 pages;
    UINT64 attributes;
    UINT64 end() const { return start + pages * EFI_PAGE_SIZE; }
};

struct Mapping {
    void* address;
    size_t length;
};

struct Allocation {  // pages held through AllocatePages
    UINT64 pages;
    UINT32 type;
};

struct MemoryState {
    std::vector<MapEntry> map;                // sorted, adjacent equal entries merged
    std::map<UINT64, Allocation> allocated;   // start -> allocation (ledger)
    std::vector<Mapping> mappings;            // host backing
    UINTN key = 0x1000;
};

struct PoolBlock {
    UINT32 type;
    size_t size;
};

struct ProtocolEntry {
    const EFI_GUID* guid;  // interned
    void* interface;
    uint64_t sequence;     // global install order
};

struct HandleObject {
    uint64_t magic = 0x454c444e4148464dULL;
    std::vector<ProtocolEntry> protocols;
    bool deleted = false;
};

struct ProtocolDb {
    std::vector<std::unique_ptr<HandleObject>> handles;
    std::deque<EFI_GUID> guids;  // interned, stable addresses
    std::list<std::vector<uint8_t>> kept;
    uint64_t next_sequence = 1;
};

struct EventObject {
    UINT32 type = 0;
    EFI_TPL tpl = 0;
    EFI_EVENT_NOTIFY notify = nullptr;
    void* context = nullptr;
    std::optional<EFI_GUID> group;
    bool signaled = false;
    bool closed = false;
    bool armed = false;
    Time trigger{0};
    Time period{0};  // non-zero: periodic
};

struct ScriptedKey {
    EFI_INPUT_KEY key;
    Time at;
};

struct VariableKey {
    std::u16string name;
    std::array<uint8_t, 16> guid;
    auto operator<=>(const VariableKey&) const = default;
};

struct FaultRule {
    Service service;
    unsigned nth;  // 0: every call
    EFI_STATUS status;
    unsigned seen = 0;
    bool onward = false;  // the nth call and every later one
};

struct CallHook {
    Service service;
    unsigned nth;  // 0: every call
    std::function<void()> fn;
    unsigned seen = 0;
    bool done = false;
};

struct Machine::State {
    MachineSpec spec;
    EFI_SYSTEM_TABLE st{};
    EFI_BOOT_SERVICES bs{};
    EFI_RUNTIME_SERVICES rt{};
    std::u16string vendor;

    MemoryState memory;
    std::unordered_map<void*, PoolBlock> pool;
    std::vector<FreedPoolBlock> freed_pool;
    std::vector<PageRequest> page_requests;
    std::vector<EFI_CONFIGURATION_TABLE> config_tables;
    ProtocolDb db;
    EFI_HANDLE image_handle = nullptr;
    EFI_LOADED_IMAGE_PROTOCOL loaded_image{};
    std::vector<uint8_t> load_options;

    // console
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL con_in{};
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out{};
    SIMPLE_TEXT_OUTPUT_MODE con_out_mode{};
    EFI_HANDLE con_in_handle = nullptr;
    EFI_HANDLE con_out_handle = nullptr;
    std::u16string console;
    std::vector<std::u16string> console_writes;
    std::deque<ScriptedKey> keys;  // sorted by time

    // clock and events
    Time now{0};
    EFI_TPL tpl = TPL_APPLICATION;
    std::map<EFI_EVENT, std::unique_ptr<EventObject>> events;
    uint64_t monotonic_count = 0;
    UINTN watchdog_timeout = 300;

    // runtime
    std::map<VariableKey, Variable> variables;
    std::optional<VirtualMapCall> virtual_map;
    EFI_STATUS virtual_map_status = EFI_SUCCESS;
    bool virtual_mode = false;
    std::vector<ResetCall> resets;
    std::vector<DisconnectCall> disconnects;

    bool exited = false;
    bool exit_retry_window = false;  // a failed ExitBootServices, not yet retried
    EFI_HANDLE exit_image_handle = nullptr;

    // faults, hooks, counters
    std::array<unsigned, kServiceCount> calls{};
    std::vector<FaultRule> faults;
    std::vector<CallHook> hooks;
    bool logging_calls = false;
    std::vector<Service> call_log;
};

Machine::State& current_state();

// Every service starts here: counts the call, trips the tripwire for boot-time
// services after ExitBootServices, runs hooks and injects faults. A returned
// status means the call ends at once with it.
std::optional<EFI_STATUS> enter(Service service);

#define SIMFW_ENTER(service)                                        \
    do {                                                            \
        if (auto simfw_early_ = ::simfw::enter(service)) return *simfw_early_; \
    } while (0)

// Wiring of each subsystem's functions into the tables (called once by the
// constructor, in this order).
void install_memory_services(Machine::State& s);
void install_pool_services(Machine::State& s);
void install_event_services(Machine::State& s);
void install_protocol_services(Machine::State& s);
void install_locate_device_path(Machine::State& s);
void install_config_table_services(Machine::State& s);
void install_misc_services(Machine::State& s);
void install_exit_boot_services(Machine::State& s);
void install_runtime_services(Machine::State& s);
void install_variable_services(Machine::State& s);
void install_console(Machine& m, Machine::State& s);
void install_console_out(Machine::State& s);
void install_loaded_image(Machine& m, Machine::State& s);

// Shared helpers.
void build_memory(Machine::State& s);   // map + backing from the MachineSpec
void back_regions(Machine::State& s, const std::vector<Region>& regions);
void release_memory(Machine::State& s);  // unmap
void release_pool(Machine::State& s);
bool valid_allocation_type(UINT32 type);
void* pool_allocate(Machine::State& s, UINT32 type, size_t size);  // not counted
bool pool_free(Machine::State& s, void* buffer);
void update_crc(EFI_TABLE_HEADER* header, size_t size);
UINT32 crc32(const void* data, size_t size);
void refresh_system_table_crc(Machine::State& s);
EventObject* find_event(Machine::State& s, EFI_EVENT event);  // nullptr if unknown or closed
EFI_EVENT create_event(Machine::State& s, UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, void* context);
void signal_event(Machine::State& s, EFI_EVENT event);
void disarm_all_timers(Machine::State& s);
void advance_to(Machine::State& s, Time target);
bool key_available(const Machine::State& s);
// Whether the event is signaled (running a wait notify first); clears the signal if so.
bool consume_signal(Machine::State& s, EventObject& event);
HandleObject* find_handle(Machine::State& s, EFI_HANDLE handle);  // nullptr if not a live handle
const EFI_GUID* intern_guid(Machine::State& s, const EFI_GUID& guid);
EFI_STATUS install_protocol_entry(Machine::State& s, EFI_HANDLE* handle, const EFI_GUID& guid, void* interface);
EFI_STATUS install_table(Machine::State& s, const EFI_GUID& guid, void* table);
size_t char16_length(const CHAR16* text, size_t max = 1 << 20);
std::string utf16_to_utf8(const std::u16string& text);
std::string guid_text(const EFI_GUID& guid);

}  // namespace simfw
