// Shared by the hand-over tests: the stub's global state as at image load,
// a run of the hand-over up to the branch into the kernel, and reading the
// tree and the memory map the kernel gets.
#pragma once

#include <setjmp.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libfdt.h>

#include "arch/host/kernel_jump_host.h"
#include "cmdline/stub_options.h"
#include "firmware/console_log.h"
#include "firmware/memory_map.h"
#include "firmware/secure_boot.h"
#include "simfw/machine.h"

namespace handover_test {

// Option flags, message threshold, Secure Boot cache and the host branch
// as they are when the image has just been loaded.
inline void reset_stub_state() {
    stub_option_flags = {};
    stub_log_threshold = 5;
    secure_boot_state_cache = SecureBootState::Undetermined;
    host_kernel_jump = {};
}

class StubStateTest : public ::testing::Test {
protected:
    StubStateTest() { reset_stub_state(); }
    ~StubStateTest() override { reset_stub_state(); }
};

// Where the stub went: into the kernel (entry and the four argument
// registers), or back to its caller with a status.
struct Outcome {
    bool kernel_entered = false;
    EFI_STATUS status = EFI_SUCCESS;  // only when the kernel was not entered
    uint64_t entry = 0;
    uint64_t args[4] = {};
    void* devicetree() const { return reinterpret_cast<void*>(args[0]); }
};

// Runs the stub code until it branches into the kernel or returns.
inline Outcome run_to_kernel(const std::function<EFI_STATUS()>& body) {
    host_kernel_jump = {};
    host_kernel_jump.armed = true;
    if (setjmp(host_kernel_jump.resume) == 0) {
        const EFI_STATUS status = body();
        host_kernel_jump.armed = false;
        Outcome out;
        out.status = status;
        return out;
    }
    Outcome out;
    out.kernel_entered = true;
    out.entry = host_kernel_jump.entry;
    for (int i = 0; i < 4; i++) out.args[i] = host_kernel_jump.args[i];
    return out;
}

// ---- the tree ----

inline std::optional<std::vector<uint8_t>> fdt_prop(const void* fdt, const char* path, const char* name) {
    const int node = fdt_path_offset(fdt, path);
    if (node < 0) return std::nullopt;
    int length = 0;
    const auto* value = static_cast<const uint8_t*>(fdt_getprop(fdt, node, name, &length));
    if (!value) return std::nullopt;
    return std::vector<uint8_t>(value, value + length);
}

inline std::vector<std::string> fdt_prop_names(const void* fdt, const char* path) {
    std::vector<std::string> names;
    const int node = fdt_path_offset(fdt, path);
    if (node < 0) return names;
    int prop;
    fdt_for_each_property_offset(prop, fdt, node) {
        const char* name = nullptr;
        fdt_getprop_by_offset(fdt, prop, &name, nullptr);
        names.push_back(name ? name : "?");
    }
    return names;
}

inline std::vector<std::string> fdt_child_names(const void* fdt, const char* path) {
    std::vector<std::string> names;
    const int node = fdt_path_offset(fdt, path);
    if (node < 0) return names;
    int child;
    fdt_for_each_subnode(child, fdt, node) names.push_back(fdt_get_name(fdt, child, nullptr));
    return names;
}

inline std::vector<uint8_t> be_bytes(uint64_t value, int count) {
    std::vector<uint8_t> bytes(count);
    for (int i = 0; i < count; i++) bytes[i] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
    return bytes;
}

// ---- the published memory map ----

inline MemoryMapSnapshot* published_map(simfw::Machine& m) {
    return static_cast<MemoryMapSnapshot*>(m.config_table(HALVO_EFI_MEMORY_MAP_TABLE_GUID));
}

inline std::vector<EFI_MEMORY_DESCRIPTOR> descriptors_of(MemoryMapSnapshot* map) {
    std::vector<EFI_MEMORY_DESCRIPTOR> out;
    for (uint64_t off = 0; off < map->MemoryMapSize; off += map->DescriptorSize)
        out.push_back(*snapshot_descriptor(map, off));
    return out;
}

inline std::vector<EFI_MEMORY_DESCRIPTOR> runtime_only(const std::vector<EFI_MEMORY_DESCRIPTOR>& all) {
    std::vector<EFI_MEMORY_DESCRIPTOR> out;
    for (const EFI_MEMORY_DESCRIPTOR& d : all)
        if (d.Attribute & EFI_MEMORY_RUNTIME) out.push_back(d);
    return out;
}

// "EFI stub: " + text with CR LF, as levelled messages reach the console.
inline std::string stub_line(const std::string& text) {
    std::string out = "EFI stub: " + text;
    if (!out.empty() && out.back() == '\n') out.insert(out.size() - 1, "\r");
    return out;
}

}  // namespace handover_test
