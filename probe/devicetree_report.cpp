/*
 * Checks the device tree at the address the context holds, reports its header, the root and
 * /chosen, and stores what later probes need in the context: the tree itself, the system table
 * address and the memory map's description. Each property is reported under its own key. A fault
 * calls report_failed_check with a section name and reporting goes on, except that a missing tree
 * or a bad header stops everything.
 */
#include "devicetree_report.h"

#include <libfdt.h>
#include "report.h"

namespace {

// Folds the bytes most significant first, so 00 00 01 00 gives 256.
uint64_t read_be(const void* data, int length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint64_t value = 0;
    for (int i = 0; i < length; i++) value = value << 8 | bytes[i];
    return value;
}

// A big-endian number property of the expected width. Reports "absent", or
// "badlength <n>" for a property of another width; true when it was readable.
bool report_number_property(const void* fdt, int node, const char* name, const char* key, int width,
                            uint64_t* value) {
    int length = 0;
    // fdt_getprop returns null for a missing property and otherwise sets length to its byte count.
    const void* data = fdt_getprop(fdt, node, name, &length);
    if (!data) {
        report_text(key, "absent");
        return false;
    }
    if (length != width) {
        // A 4-byte property where 8 bytes are expected reports "badlength 4" and leaves *value
        // untouched.
        ReportLine(key).text("badlength ").dec(static_cast<uint64_t>(length));
        return false;
    }
    *value = read_be(data, width);
    // Cell-sized values are reported in decimal and 8-byte values in hex.
    if (width == 4)
        report_dec(key, *value);
    else
        report_hex(key, *value);
    return true;
}

void report_root(const void* fdt) {
    uint64_t cells = 0;
    // Both calls share cells; the values are only reported and never used.
    report_number_property(fdt, 0, "#address-cells", "root.#address-cells", 4, &cells);
    report_number_property(fdt, 0, "#size-cells", "root.#size-cells", 4, &cells);
    ReportLine line("root.nodes");
    int node;
    bool first = true;
    // Offset 0 is the root; only its direct children are listed.
    fdt_for_each_subnode(node, fdt, 0) {
        int length = 0;
        const char* name = fdt_get_name(fdt, node, &length);
        // A child whose name cannot be read is skipped and adds no separator.
        if (!name) continue;
        if (!first) line.text(" ");
        // The name is written with the length that fdt_get_name returns.
        line.escaped(name, static_cast<size_t>(length));
        first = false;
    }
}

// Property names in the node's order: the stub adds its own in a fixed order.
void report_property_names(const void* fdt, int node, const char* key) {
    ReportLine line(key);
    int property;
    bool first = true;
    fdt_for_each_property_offset(property, fdt, node) {
        const char* name = nullptr;
        int length = 0;
        // A property whose name cannot be read is skipped.
        if (!fdt_getprop_by_offset(fdt, property, &name, &length) || !name) continue;
        if (!first) line.text(" ");
        line.text(name);
        first = false;
    }
}

void report_bootargs(const void* fdt, int chosen) {
    int length = 0;
    const char* text = static_cast<const char*>(fdt_getprop(fdt, chosen, "bootargs", &length));
    if (!text) {
        report_text("chosen.bootargs", "absent");
        return;
    }
    // The value is a NUL-terminated string; anything else is reported as is.
    const bool terminated = length > 0 && text[length - 1] == '\0';
    const size_t shown = static_cast<size_t>(terminated ? length - 1 : length);
    ReportLine("chosen.bootargs").escaped(text, shown);
    report_dec("chosen.bootargs.length", shown);
    report_yes_no("chosen.bootargs.terminated", terminated);
    if (!terminated) report_failed_check("chosen");
}

void report_kaslr_seed(const void* fdt, int chosen) {
    int length = 0;
    const void* seed = fdt_getprop(fdt, chosen, "kaslr-seed", &length);
    if (!seed) {
        report_text("chosen.kaslr-seed", "absent");
        return;
    }
    ReportLine("chosen.kaslr-seed").hex_bytes(seed, static_cast<size_t>(length));
    // The seed's bytes are shown whatever their count; only a length other than 8 fails the check.
    if (length != 8) report_failed_check("chosen");
}

void report_chosen(const void* fdt, ProbeContext& context) {
    const int chosen = fdt_subnode_offset(fdt, 0, "chosen");
    // A negative offset is libfdt's error, here meaning that there is no /chosen node.
    if (chosen < 0) {
        report_text("chosen", "absent");
        report_failed_check("chosen");
        return;
    }
    report_text("chosen", "present");
    report_property_names(fdt, chosen, "chosen.properties");
    report_bootargs(fdt, chosen);

    uint64_t value = 0;
    // Only a readable 8-byte value is stored as system_table.
    if (report_number_property(fdt, chosen, "halvo,uefi-system-table", "chosen.halvo,uefi-system-table", 8, &value))
        context.system_table = value;
    else
        report_failed_check("chosen");

    uint64_t start = 0, size = 0, desc_size = 0, desc_ver = 0;
    // The start is 8 bytes and the other three are 4-byte cells. &= still evaluates every call, so
    // all four are reported even after one fails.
    bool ok = report_number_property(fdt, chosen, "halvo,uefi-mmap-start", "chosen.halvo,uefi-mmap-start", 8, &start);
    ok &= report_number_property(fdt, chosen, "halvo,uefi-mmap-size", "chosen.halvo,uefi-mmap-size", 4, &size);
    ok &= report_number_property(fdt, chosen, "halvo,uefi-mmap-desc-size", "chosen.halvo,uefi-mmap-desc-size", 4,
                                 &desc_size);
    ok &= report_number_property(fdt, chosen, "halvo,uefi-mmap-desc-ver", "chosen.halvo,uefi-mmap-desc-ver", 4,
                                 &desc_ver);
    // The memory map is recorded only when all four values were readable; otherwise none of them
    // reach the context.
    if (ok) {
        context.memory_map_described = true;
        context.memory_map_start = start;
        context.memory_map_size = static_cast<uint32_t>(size);
        context.descriptor_size = static_cast<uint32_t>(desc_size);
        context.descriptor_version = static_cast<uint32_t>(desc_ver);
    } else {
        report_failed_check("chosen");
    }

    report_kaslr_seed(fdt, chosen);
    // value is reused only after system_table has been copied out of it; secure-boot-mode is only
    // reported, and its absence fails no check.
    report_number_property(fdt, chosen, "secure-boot-mode", "chosen.secure-boot-mode", 4, &value);
}

}  // namespace

void report_devicetree(ProbeContext& context) {
    report_hex("dtb.address", context.devicetree_address);
    const void* fdt = reinterpret_cast<const void*>(context.devicetree_address);
    // An address of zero means that no tree was handed over.
    if (!fdt) {
        report_text("dtb", "none");
        report_failed_check("devicetree");
        return;
    }
    const int header = fdt_check_header(fdt);
    if (header != 0) {
        // libfdt's errors are negative and are reported as positive numbers.
        ReportLine("dtb").text("bad-header ").dec(static_cast<uint64_t>(-header));
        report_failed_check("devicetree");
        return;
    }
    report_text("dtb", "ok");
    report_hex("dtb.totalsize", fdt_totalsize(fdt));
    const int reservations = fdt_num_mem_rsv(fdt);
    report_dec("dtb.mem_rsv_count", static_cast<uint64_t>(reservations));
    // Any memory reservation entry fails "mem_rsv".
    if (reservations != 0) report_failed_check("mem_rsv");
    // The tree is stored only once its header has passed the check.
    context.devicetree = fdt;

    report_root(fdt);
    report_chosen(fdt, context);
}
