// The variable store: GetVariable, GetNextVariableName, SetVariable, QueryVariableInfo.
#include <cstring>

#include "simfw/state.h"

namespace simfw {

namespace {

// Implements the runtime variable services over the machine state's variables map, keyed by the
// name and the GUID's raw bytes. Each service opens with SIMFW_ENTER for its Service and then
// works on current_state(). Every lookup checks visibility, so boot-service-only variables act as
// absent after ExitBootServices. Store use is recomputed on each write, against a 64 KiB store and
// a 32 KiB limit per variable. install_variable_services puts the services into the runtime table,
// and the Machine methods let tests seed or read variables directly, with none of the service
// checks.
constexpr UINT32 EFI_VARIABLE_APPEND_WRITE = 0x40;
constexpr UINT64 kStoreSize = 64 * KiB;
constexpr UINT64 kMaxVariableSize = 32 * KiB;

VariableKey make_key(const std::u16string& name, const EFI_GUID& guid) {
    VariableKey key{name, {}};
    std::memcpy(key.guid.data(), &guid, sizeof guid);
    return key;
}

// After ExitBootServices only runtime-access variables exist for the caller.
bool visible(const Machine::State& s, const Variable& v) {
    return !s.exited || (v.attributes & EFI_VARIABLE_RUNTIME_ACCESS);
}

UINT64 store_used(const Machine::State& s) {
    UINT64 used = 0;
    // Each entry costs two bytes per name character, plus the terminator, plus its data: a name of
    // 8 characters with 10 data bytes costs (8+1)*2+10 = 28.
    for (const auto& [key, v] : s.variables) used += (key.name.size() + 1) * 2 + v.data.size();
    return used;
}

EFI_STATUS get_variable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* data_size, void* data) {
    SIMFW_ENTER(Service::GetVariable);
    Machine::State& s = current_state();
    if (!name || !guid || !data_size) return EFI_INVALID_PARAMETER;
    auto it = s.variables.find(make_key(std::u16string(name, char16_length(name)), *guid));
    if (it == s.variables.end() || !visible(s, it->second)) return EFI_NOT_FOUND;
    const Variable& v = it->second;
    // UEFI 2.8+: Attributes is returned with EFI_BUFFER_TOO_SMALL too.
    if (attributes) *attributes = v.attributes;
    // A nonzero claimed_size is reported as the size but only the real data is copied. With
    // claimed 100 and data 4, a 50-byte buffer gets EFI_BUFFER_TOO_SMALL and 100; a 100-byte
    // buffer gets 4 bytes and DataSize 4.
    const UINT64 size = v.claimed_size ? v.claimed_size : v.data.size();
    if (*data_size < size) {
        *data_size = size;
        return EFI_BUFFER_TOO_SMALL;
    }
    // A null Data pointer is accepted only when the variable has no data.
    if (!data && !v.data.empty()) return EFI_INVALID_PARAMETER;
    if (!v.data.empty()) std::memcpy(data, v.data.data(), v.data.size());
    *data_size = v.data.size();
    return EFI_SUCCESS;
}

EFI_STATUS get_next_variable_name(UINTN* name_size, CHAR16* name, EFI_GUID* guid) {
    SIMFW_ENTER(Service::GetNextVariableName);
    Machine::State& s = current_state();
    if (!name_size || !name || !guid) return EFI_INVALID_PARAMETER;
    // VariableNameSize is in bytes, so 6 means 3 characters, and a NUL must occur among them. An
    // empty name starts enumeration at the first visible variable.
    const size_t max_chars = *name_size / sizeof(CHAR16);
    const size_t length = char16_length(name, max_chars);
    if (length == max_chars) return EFI_INVALID_PARAMETER;  // no NUL within VariableNameSize
    auto it = s.variables.begin();
    if (length > 0) {
        it = s.variables.find(make_key(std::u16string(name, length), *guid));
        // The previous name must exist and be visible; otherwise the enumeration position is
        // unknown and the call is refused.
        if (it == s.variables.end() || !visible(s, it->second)) return EFI_INVALID_PARAMETER;
        ++it;
    }
    while (it != s.variables.end() && !visible(s, it->second)) ++it;
    if (it == s.variables.end()) return EFI_NOT_FOUND;
    // The terminator is counted, and c_str() supplies it, so the copy ends in a NUL.
    const UINTN needed = (it->first.name.size() + 1) * sizeof(CHAR16);
    if (*name_size < needed) {
        *name_size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(name, it->first.name.c_str(), needed);
    std::memcpy(guid, it->first.guid.data(), sizeof *guid);
    *name_size = needed;
    return EFI_SUCCESS;
}

EFI_STATUS set_variable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN data_size,
                        const void* data) {
    SIMFW_ENTER(Service::SetVariable);
    Machine::State& s = current_state();
    if (!name || name[0] == 0 || !guid) return EFI_INVALID_PARAMETER;
    if (data_size && !data) return EFI_INVALID_PARAMETER;
    if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))
        return EFI_INVALID_PARAMETER;
    // After exit, any write other than a deletion must carry runtime access.
    if (s.exited && attributes != 0 && !(attributes & EFI_VARIABLE_RUNTIME_ACCESS)) return EFI_INVALID_PARAMETER;
    if (data_size > kMaxVariableSize) return EFI_OUT_OF_RESOURCES;

    const VariableKey key = make_key(std::u16string(name, char16_length(name)), *guid);
    auto it = s.variables.find(key);
    // A variable the caller cannot see is treated as absent for the rest of the call.
    if (it != s.variables.end() && !visible(s, it->second)) it = s.variables.end();
    const bool append = attributes & EFI_VARIABLE_APPEND_WRITE;
    const UINT32 plain = attributes & ~EFI_VARIABLE_APPEND_WRITE;

    // Deletion: DataSize 0 (without append) or Attributes 0.
    if ((data_size == 0 && !append) || plain == 0) {
        if (it == s.variables.end()) return EFI_NOT_FOUND;
        if (it->second.read_only) return EFI_WRITE_PROTECTED;
        s.variables.erase(it);
        return EFI_SUCCESS;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (it != s.variables.end()) {
        Variable& v = it->second;
        if (v.read_only) return EFI_WRITE_PROTECTED;
        // The attributes, with the append bit removed, must equal the stored ones exactly.
        if (v.attributes != plain) return EFI_INVALID_PARAMETER;  // rewritten with other attributes
        // Only growth is charged: with 10 bytes stored, a rewrite of 4 grows by 0, a rewrite of 16
        // by 6, and an append of 16 by 16.
        const UINT64 grow = append ? data_size : (data_size > v.data.size() ? data_size - v.data.size() : 0);
        if (store_used(s) + grow > kStoreSize) return EFI_OUT_OF_RESOURCES;
        if (!append) v.data.clear();
        v.data.insert(v.data.end(), bytes, bytes + data_size);
        return EFI_SUCCESS;
    }
    if (append && data_size == 0) return EFI_SUCCESS;  // appending nothing to nothing
    // A new variable is charged for its name as well as its data.
    if (store_used(s) + (key.name.size() + 1) * 2 + data_size > kStoreSize) return EFI_OUT_OF_RESOURCES;
    s.variables[key] = Variable{plain, std::vector<uint8_t>(bytes, bytes + data_size), false};
    return EFI_SUCCESS;
}

EFI_STATUS query_variable_info(UINT32 attributes, UINT64* maximum_storage, UINT64* remaining, UINT64* maximum_size) {
    SIMFW_ENTER(Service::QueryVariableInfo);
    Machine::State& s = current_state();
    if (!maximum_storage || !remaining || !maximum_size || attributes == 0) return EFI_INVALID_PARAMETER;
    *maximum_storage = kStoreSize;
    *remaining = kStoreSize - store_used(s);
    *maximum_size = kMaxVariableSize;
    return EFI_SUCCESS;
}

}  // namespace

void install_variable_services(Machine::State& s) {
    s.rt.GetVariable = get_variable;
    s.rt.GetNextVariableName = get_next_variable_name;
    s.rt.SetVariable = set_variable;
    s.rt.QueryVariableInfo = query_variable_info;
}

void Machine::set_variable(const std::u16string& name, const EFI_GUID& guid, UINT32 attributes,
                           const std::vector<uint8_t>& data, bool read_only) {
    // Overwrites any existing entry with no size, attribute or read-only checks.
    state_->variables[make_key(name, guid)] = Variable{attributes, data, read_only};
}

void Machine::set_variable(const std::u16string& name, const EFI_GUID& guid, const Variable& variable) {
    state_->variables[make_key(name, guid)] = variable;
}

// Returns a copy whether or not the variable is visible to the services.
std::optional<Variable> Machine::variable(const std::u16string& name, const EFI_GUID& guid) const {
    auto it = state_->variables.find(make_key(name, guid));
    if (it == state_->variables.end()) return std::nullopt;
    return it->second;
}

size_t Machine::variable_count() const { return state_->variables.size(); }

}  // namespace simfw
