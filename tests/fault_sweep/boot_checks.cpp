/*
 * Judges the end state of one simulated boot. check_boot_end first checks how the boot ended:
 * through check_hand_over when the kernel was entered, otherwise that a failure was returned
 * without exiting boot services. It then checks every installed configuration table, every block
 * still held, open file handles and console lines. Blocks and tables that existed before the entry
 * ran are passed in by the caller and are not blamed on the code under test.
 * owned_by_kernel_or_table decides which of the remaining blocks are accounted for, and the four
 * kinds of finding go to separate lists of BootProblems.
 */
#include "fault_sweep/boot_checks.h"

#include <libfdt.h>

#include <cstring>
#include <sstream>

#include "fault_sweep/message_catalogue.h"
#include "firmware/memory_map.h"
#include "simfw/file_system_model.h"
#include "simfw/state.h"
#include "uefi/efi_guids.h"

namespace fault_sweep {

namespace {

// Lowercase hex with a 0x prefix and no padding, e.g. 255 gives "0xff" and 0 gives "0x0".
std::string hex(uint64_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

// Half-open range: a block at 0x1000 of size 0x100 contains 0x10ff but not 0x1100.
bool contains(const simfw::HeldBlock& block, uint64_t address) {
    return address >= block.address && address < block.address + block.size;
}

// Pointers to the machine's installed entries, so callers can read VendorTable and VendorGuid
// directly.
std::vector<const EFI_CONFIGURATION_TABLE*> installed_tables(const simfw::Machine& m) {
    std::vector<const EFI_CONFIGURATION_TABLE*> tables;
    for (const EFI_CONFIGURATION_TABLE& t : m.state().config_tables) tables.push_back(&t);
    return tables;
}

// The hand-over the kernel sees: a valid tree whose /chosen describes the
// published memory map.
void check_hand_over(const simfw::Machine& m, const BootEnd& end, std::vector<std::string>& problems) {
    // Recorded without returning, so the tree checks below still run and may add more problems.
    if (!m.boot_services_exited()) problems.push_back("kernel entered without a successful ExitBootServices");
    const void* fdt = reinterpret_cast<const void*>(end.devicetree);
    // A null or malformed tree ends the check here, since every later step reads the tree.
    if (!fdt || fdt_check_header(fdt) != 0) {
        problems.push_back("kernel entered with an invalid device tree at " + hex(end.devicetree));
        return;
    }
    const int chosen = fdt_path_offset(fdt, "/chosen");
    int length = 0;
    // A missing /chosen node gives a negative offset and is handled like a missing property.
    const void* start = chosen < 0 ? nullptr : fdt_getprop(fdt, chosen, "halvo,uefi-mmap-start", &length);
    // The property must be exactly one 64-bit cell; any other length counts as missing.
    if (!start || length != 8) {
        problems.push_back("the tree has no memory-map start in /chosen");
        return;
    }
    uint64_t be = 0;
    std::memcpy(&be, start, 8);
    // Device-tree cells are big-endian; the value is copied into a local first, and the
    // unconditional swap yields the host value on a little-endian host.
    const uint64_t map_start = __builtin_bswap64(be);
    const auto* table = static_cast<const MemoryMapSnapshot*>(m.config_table(HALVO_EFI_MEMORY_MAP_TABLE_GUID));
    // Fails both when no memory-map table is installed and when /chosen names an address other
    // than that table's MemoryMap pointer.
    if (!table || map_start != reinterpret_cast<uint64_t>(table->MemoryMap))
        problems.push_back("/chosen's memory map is not the published one");
}

// Whether the kernel or an installed table accounts for a block still held.
bool owned_by_kernel_or_table(const simfw::Machine& m, const BootEnd& end, const simfw::HeldBlock& block) {
    // A pool block must start exactly at the table, while a page block only needs to contain the
    // table's address.
    for (const EFI_CONFIGURATION_TABLE* t : installed_tables(m)) {
        const uint64_t table = reinterpret_cast<uint64_t>(t->VendorTable);
        if (block.pool ? table == block.address : contains(block, table)) return true;
    }
    // The RAM disk's pages belong to the kernel once its record is installed.
    if (const auto* region = static_cast<const uint64_t*>(m.config_table(HALVO_EFI_INITRD_MEDIA_GUID)))
        if (!block.pool && contains(block, region[0])) return true;
    // Every rule below depends on a hand-over, so before kernel entry nothing else can own a
    // block.
    if (!end.kernel_entered) return false;
    if (!block.pool && (contains(block, end.entry) || contains(block, end.devicetree))) return true;
    // The runtime regions' virtual map, which SetVirtualAddressMap reads after
    // the exit, when pool can no longer be freed.
    const auto* first = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(block.address);
    // Recognised by content: an EfiLoaderData pool block large enough for one descriptor whose
    // first descriptor carries EFI_MEMORY_RUNTIME; the size test runs before the descriptor is
    // read.
    if (block.pool && block.type == EfiLoaderData && block.size >= sizeof(EFI_MEMORY_DESCRIPTOR) &&
        (first->Attribute & EFI_MEMORY_RUNTIME))
        return true;
    // The command line stays with the kernel: the tree's "bootargs" copy of it.
    const void* fdt = reinterpret_cast<const void*>(end.devicetree);
    const int chosen = fdt_path_offset(fdt, "/chosen");
    int length = 0;
    // For a string property, libfdt's length includes the terminating NUL, so the comparison below
    // covers the whole string.
    const char* bootargs = chosen < 0 ? nullptr : static_cast<const char*>(fdt_getprop(fdt, chosen, "bootargs", &length));
    // The block must be at least as long as bootargs and begin with its bytes; a longer block with
    // a matching prefix still counts.
    return block.pool && block.type == EfiLoaderData && bootargs && block.size >= static_cast<uint64_t>(length) &&
           std::memcmp(reinterpret_cast<const void*>(block.address), bootargs, length) == 0;
}

}  // namespace

BootProblems check_boot_end(const simfw::Machine& m, const BootEnd& end,
                                        const std::vector<simfw::HeldBlock>& held_before,
                                        const std::vector<EFI_CONFIGURATION_TABLE>& tables_before) {
    BootProblems problems;
    if (end.kernel_entered) {
        check_hand_over(m, end, problems.ending);
    } else {
        // A boot that never reached the kernel must have returned an error status.
        if (!EFI_ERROR(end.status)) problems.ending.push_back("the entry returned success without entering the kernel");
        if (m.boot_services_exited()) problems.ending.push_back("the entry returned after a successful ExitBootServices");
    }

    for (const EFI_CONFIGURATION_TABLE* t : installed_tables(m)) {
        // A table is the firmware's only when some earlier entry had the same VendorTable and that
        // pointer was not a held pool block then; the assignment inside the loop lets the last
        // matching earlier entry decide.
        bool firmware_own = false;
        for (const EFI_CONFIGURATION_TABLE& before : tables_before) {
            if (before.VendorTable != t->VendorTable) continue;
            bool in_pool = false;
            for (const simfw::HeldBlock& b : held_before)
                in_pool |= b.pool && b.address == reinterpret_cast<uint64_t>(t->VendorTable);
            firmware_own = !in_pool;
        }
        // Tables the firmware owns are excused even if their memory is no longer live.
        if (!firmware_own && !m.is_live_memory(t->VendorTable))
            problems.tables.push_back("configuration table " + simfw::guid_text(t->VendorGuid) + " points at freed memory " +
                               hex(reinterpret_cast<uint64_t>(t->VendorTable)));
    }

    for (const simfw::HeldBlock& block : m.held_blocks()) {
        bool old = false;
        // A block is old when any earlier block had the same start address; size and type are not
        // compared.
        for (const simfw::HeldBlock& before : held_before) old |= before.address == block.address;
        if (old || owned_by_kernel_or_table(m, end, block)) continue;
        std::string start;
        // Dumps at most 16 bytes; for page blocks it stops at the first byte the machine does not
        // report as backed, so the dump can be short or empty.
        for (uint64_t i = 0; i < block.size && i < 16 && (block.pool || m.is_backed(block.address + i)); i++)
            start += hex(reinterpret_cast<const uint8_t*>(block.address)[i]) + " ";
        problems.held.push_back(std::string(block.pool ? "pool block " : "pages ") + hex(block.address) + " (" +
                           std::to_string(block.size) + " bytes, " + simfw::memory_type_name(block.type) +
                           ") still held and owned by nobody; it starts " + start);
    }

    // A count of zero adds nothing.
    if (const size_t open = simfw::open_file_handles(m))
        problems.held.push_back(std::to_string(open) + " file or volume handles left open");

    for (const std::string& line : unknown_console_lines(m.console_text()))
        problems.messages.push_back("unknown message: \"" + line + "\"");
    return problems;
}

}  // namespace fault_sweep
