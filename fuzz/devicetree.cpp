// The firmware's device tree, whatever it holds, made into the kernel's
// tree: lookup of the firmware's table, the build in the 2 MiB hand-over
// buffer and the fill of the memory-map placeholders.
//
// Input: a control byte, a length byte n, n bytes of command line, and the
// firmware's blob. Control bits: 0x01 nokaslr; 0x02 a random-number
// protocol is present; 0x0C "SecureBoot" absent, 0, 1 or 2 bytes long;
// 0x10 no firmware table at all (the empty tree is built).
//
// The firmware's table has no size of its own: the stub trusts the blob's
// totalsize. So the blob lies in an exactly sized heap buffer and a
// totalsize beyond it is cut to the buffer, so that the fuzzer explores
// trees rather than reads past what the firmware gave.
#include <libfdt.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/system_table.h"
#include "fuzz_support.h"
#include "handover/devicetree.h"
#include "simfw/machine.h"
#include "simfw/rng_model.h"

namespace {

constexpr uint32_t kVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr size_t kHeaderBytes = sizeof(struct fdt_header);

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using HeapBytes = std::unique_ptr<uint8_t, FreeDeleter>;

HeapBytes heap_copy(const uint8_t* data, size_t size) {
    HeapBytes copy(static_cast<uint8_t*>(std::malloc(size ? size : 1)));
    if (size) std::memcpy(copy.get(), data, size);
    return copy;
}

std::optional<std::vector<uint8_t>> prop(const void* fdt, int node, const char* name) {
    int length = 0;
    const auto* value = static_cast<const uint8_t*>(fdt_getprop(fdt, node, name, &length));
    if (!value) return std::nullopt;
    return std::vector<uint8_t>(value, value + length);
}

std::vector<uint8_t> be(uint64_t value, int bytes) {
    std::vector<uint8_t> out(bytes);
    for (int i = 0; i < bytes; i++) out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t control = data[0];
    const size_t cmdline_length = std::min<size_t>(data[1], size - 2);
    const std::string cmdline(reinterpret_cast<const char*>(data + 2), cmdline_length);
    const uint8_t* blob = data + 2 + cmdline_length;
    size_t blob_size = size - 2 - cmdline_length;

    fuzz::reset_stub_globals();
    stub_option_flags.nokaslr = control & 0x01;
    simfw::Machine m(fuzz::small_machine());
    std::optional<simfw::RngModel> rng;
    if (control & 0x02) rng.emplace(m);
    const unsigned secure_boot_bytes = (control >> 2) & 3;
    if (secure_boot_bytes)
        m.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, kVariableAttributes,
                       std::vector<uint8_t>(secure_boot_bytes, blob_size ? blob[0] : 1));
    const bool firmware_table = !(control & 0x10);

    // The firmware's blob: at least a header's worth, its totalsize no larger
    // than the buffer.
    std::vector<uint8_t> bytes(blob, blob + blob_size);
    if (bytes.size() < kHeaderBytes) bytes.resize(kHeaderBytes);
    if (fdt_totalsize(bytes.data()) > bytes.size()) {
        const fdt32_t cut = cpu_to_fdt32(static_cast<uint32_t>(bytes.size()));
        std::memcpy(bytes.data() + 4, &cut, sizeof cut);
    }
    const HeapBytes firmware_blob = heap_copy(bytes.data(), bytes.size());
    if (firmware_table) m.install_config_table(EFI_DTB_TABLE_GUID, firmware_blob.get());

    const simfw::Holdings before = m.holdings();
    uint64_t source_size = 0;
    const void* source = efi_lookup_firmware_devicetree(&source_size);
    if (source) {
        fuzz::check(source == firmware_blob.get(), "the lookup found another table");
        fuzz::check(source_size == fdt_totalsize(source), "the lookup gave another size");
    }
    const std::string lookup_console = m.console_text();
    fuzz::check(lookup_console.empty() ||
                    lookup_console == "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\r\n",
                "an unexpected message from the lookup");

    // One buffer for every input: a fresh 2 MiB mapping per input would
    // cost more than everything else together.
    static const HeapBytes buffer(static_cast<uint8_t*>(std::aligned_alloc(8, HANDOVER_DEVICETREE_SIZE)));
    const EFI_STATUS status = efi_build_handover_devicetree(source, source_size, buffer.get(), cmdline.c_str());
    fuzz::context() = "console: " + m.console_text();
    fuzz::check(m.nothing_held_beyond(before), "the build kept firmware memory");
    // A looked-up tree passed the header check and comes with its own size:
    // the build's own errors cannot arise; only the Secure Boot query may speak.
    const std::string build_console = m.console_text().substr(lookup_console.size());
    fuzz::check(build_console.empty() ||
                    build_console == "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n",
                "an unexpected message from the build");
    if (status != EFI_SUCCESS) {
        fuzz::check(status == EFI_BUFFER_TOO_SMALL || status == EFI_LOAD_ERROR, "the build failed with another status");
        fuzz::check(source != nullptr, "the empty tree could not be built");
        return 0;
    }

    // The kernel's tree: sound header, inside the buffer, no reservations,
    // /chosen with every property the kernel reads.
    void* tree = buffer.get();
    fuzz::check(fdt_check_header(tree) == 0, "the built tree has a bad header");
    const uint32_t built_size = fdt_totalsize(tree);
    fuzz::check(built_size <= HANDOVER_DEVICETREE_SIZE, "the built tree overruns its buffer");
    fuzz::check(fdt_num_mem_rsv(tree) == 0, "the built tree keeps reservations");
    const int chosen = fdt_path_offset(tree, "/chosen");
    fuzz::check(chosen >= 0, "the built tree has no /chosen");
    const std::string line = cmdline.c_str();
    if (!line.empty()) {
        std::vector<uint8_t> expected(line.begin(), line.end());
        expected.push_back(0);
        fuzz::check(prop(tree, chosen, "bootargs") == expected, "bootargs is not the command line");
    }
    fuzz::check(prop(tree, chosen, "halvo,uefi-system-table") ==
                    be(reinterpret_cast<uint64_t>(firmware_system_table), 8),
                "the system table's address is wrong");
    fuzz::check(prop(tree, chosen, "halvo,uefi-mmap-start") == std::vector<uint8_t>(8, 0xff),
                "mmap-start is no placeholder");
    for (const char* name : {"halvo,uefi-mmap-size", "halvo,uefi-mmap-desc-size", "halvo,uefi-mmap-desc-ver"})
        fuzz::check(prop(tree, chosen, name) == std::vector<uint8_t>(4, 0xff), "a memory-map placeholder is wrong");
    const auto mode = prop(tree, chosen, "secure-boot-mode");
    fuzz::check(mode && mode->size() == 4 && (*mode)[0] == 0 && (*mode)[1] == 0 && (*mode)[2] == 0 &&
                    (*mode)[3] >= 1 && (*mode)[3] <= 3,
                "secure-boot-mode is wrong");
    if (!stub_option_flags.nokaslr && rng) {
        const auto seed = prop(tree, chosen, "kaslr-seed");
        fuzz::check(seed && seed->size() == 8, "kaslr-seed is missing");
    }

    // The exit callback's fill: in place, and it must find its placeholders.
    alignas(8) uint8_t record[sizeof(MemoryMapSnapshot) + 64] = {};
    auto* map = reinterpret_cast<MemoryMapSnapshot*>(record);
    map->MemoryMapSize = 0x960;
    map->DescriptorSize = 48;
    map->DescriptorVersion = 1;
    fuzz::check(fill_chosen_mmap_placeholders(tree, map) == EFI_SUCCESS, "the fill refused the built tree");
    fuzz::check(fdt_totalsize(tree) == built_size, "the fill changed the tree's size");
    fuzz::check(prop(tree, fdt_path_offset(tree, "/chosen"), "halvo,uefi-mmap-size") == be(0x960, 4),
                "the fill did not write the map's size");
    return 0;
}
