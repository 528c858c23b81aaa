/*
 * Builds flattened device tree blobs for tests from a nested DtbNode/DtbProperty description and
 * places them where firmware would publish them. The dtb_* helpers encode values as property
 * bytes. qemu_virt_devicetree_root gives a starting tree, and chosen_of finds or adds its /chosen
 * node. build_devicetree sizes a scratch buffer by estimate, writes the reservation map and then
 * the node tree with libfdt's sequential-write calls, packs the result, optionally reopens it with
 * spare room, and trims to totalsize. The property-offset helpers reach into a finished blob to
 * corrupt a length, and install_firmware_devicetree copies a blob into firmware memory and
 * publishes it as a configuration table.
 */
#include "simfw/firmware_devicetree.h"

#include <libfdt.h>

#include <cstddef>
#include <cstring>

namespace simfw {

namespace {

// Writes one node in the order the sequential-write API expects: begin, all properties, then
// children depth-first, then end. The first nonzero libfdt error is returned at once, and
// fdt_end_node runs only when everything before it succeeded.
int write_node(void* fdt, const DtbNode& node) {
    int err = fdt_begin_node(fdt, node.name.c_str());
    for (const DtbProperty& p : node.properties) {
        // Checked at the top of the loop so that a failing fdt_begin_node stops the loop before
        // the first property is written.
        if (err) return err;
        err = fdt_property(fdt, p.name.c_str(), p.value.data(), static_cast<int>(p.value.size()));
    }
    for (const DtbNode& child : node.children) {
        if (err) return err;
        err = write_node(fdt, child);
    }
    return err ? err : fdt_end_node(fdt);
}

// A rough upper bound used only to size the scratch buffer, which is trimmed afterwards. For
// example, node "cpu@0" with a 4-byte "reg" property gives 16+5 + 16+3*2+4 = 47 bytes.
UINT64 blob_estimate(const DtbNode& node) {
    UINT64 n = 16 + node.name.size();
    for (const DtbProperty& p : node.properties) n += 16 + p.name.size() * 2 + p.value.size();
    for (const DtbNode& child : node.children) n += blob_estimate(child);
    return n;
}

}  // namespace

DtbProperty dtb_u32(const std::string& name, UINT32 value) {
    // Most significant byte first, as device tree cells are stored: 0x12345678 becomes 12 34 56
    // 78.
    return {name, {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)}};
}

DtbProperty dtb_u64(const std::string& name, UINT64 value) {
    std::vector<uint8_t> bytes(8);
    // For i = 0 the shift is 56, so bits 63..56 land in bytes[0] and the value comes out
    // big-endian.
    for (int i = 0; i < 8; i++) bytes[i] = uint8_t(value >> (56 - 8 * i));
    return {name, bytes};
}

DtbProperty dtb_string(const std::string& name, const std::string& value) {
    std::vector<uint8_t> bytes(value.begin(), value.end());
    // The stored value includes the terminator, so "memory" becomes 7 bytes.
    bytes.push_back(0);
    return {name, bytes};
}

DtbProperty dtb_bytes(const std::string& name, std::vector<uint8_t> value) { return {name, std::move(value)}; }

DtbNode qemu_virt_devicetree_root() {
    DtbNode memory{"memory@40000000", {dtb_string("device_type", "memory")}, {}};
    std::vector<uint8_t> reg;
    // The root has two address cells and two size cells, so reg is base 0x40000000 and size
    // 0x40000000, each split into high and low 32-bit cells. Only the bytes of each unnamed
    // dtb_u32 are kept, which gives 16 bytes in all.
    for (UINT32 cell : {0u, 0x40000000u, 0u, 0x40000000u}) {
        const DtbProperty p = dtb_u32("", cell);
        reg.insert(reg.end(), p.value.begin(), p.value.end());
    }
    memory.properties.push_back(dtb_bytes("reg", reg));
    DtbNode cpu{"cpu@0", {dtb_string("device_type", "cpu"), dtb_string("compatible", "arm,cortex-a57"),
                          dtb_u32("reg", 0)}, {}};
    // One address cell and no size cells here match cpu@0's single 4-byte reg.
    DtbNode cpus{"cpus", {dtb_u32("#address-cells", 1), dtb_u32("#size-cells", 0)}, {cpu}};
    DtbNode uart{"pl011@9000000", {dtb_string("compatible", "arm,pl011")}, {}};
    DtbNode chosen{"chosen", {dtb_string("stdout-path", "/pl011@9000000")}, {}};
    return DtbNode{"",
                   {dtb_u32("#address-cells", 2), dtb_u32("#size-cells", 2), dtb_string("compatible", "halvo,sim-virt"),
                    dtb_u32("interrupt-parent", 0x8002)},
                   {memory, cpus, uart, chosen}};
}

// Returns the first child called "chosen" or appends an empty one. The reference points into
// root.children, so anything that later grows that vector can invalidate it.
DtbNode& chosen_of(DtbNode& root) {
    for (DtbNode& child : root.children)
        if (child.name == "chosen") return child;
    root.children.push_back(DtbNode{"chosen", {}, {}});
    return root.children.back();
}

std::vector<uint8_t> build_devicetree(const FirmwareDevicetree& tree) {
    // Estimate plus 16 bytes per reservation, since each entry is two 64-bit values, plus 4096
    // bytes of slack for the header, the terminating entry and alignment.
    std::vector<uint8_t> blob(blob_estimate(tree.root) + 16 * tree.reservations.size() + 4096);
    void* fdt = blob.data();
    // Each later step runs only while err is still zero, so err ends up holding the first failure.
    int err = fdt_create(fdt, static_cast<int>(blob.size()));
    for (const auto& [address, size] : tree.reservations) {
        if (err) break;
        err = fdt_add_reservemap_entry(fdt, address, size);
    }
    // The reservation map must be closed after its last entry and before the first node is begun.
    if (!err) err = fdt_finish_reservemap(fdt);
    if (!err) err = write_node(fdt, tree.root);
    if (!err) err = fdt_finish(fdt);
    // Packing shrinks totalsize to what the content actually uses.
    if (!err) err = fdt_pack(fdt);
    // With free_space set, the blob is grown to the packed size plus free_space and reopened in
    // place. resize may move the storage, so fdt is re-read from data() before fdt_open_into.
    if (!err && tree.free_space) {
        const UINT64 total = fdt_totalsize(fdt) + UINT64{tree.free_space};
        blob.resize(total);
        fdt = blob.data();
        err = fdt_open_into(fdt, fdt, static_cast<int>(total));
    }
    if (err) {
        ADD_FAILURE() << "simfw: building the firmware device tree failed: " << fdt_strerror(err);
        return {};
    }
    // Trims the buffer to the header's totalsize: the packed size, plus free_space when that was
    // asked for.
    blob.resize(fdt_totalsize(fdt));
    return blob;
}

// Walks the properties of the node at path and compares each name. It returns the offset libfdt
// reports, which is relative to the structure block.
int devicetree_property_offset(const std::vector<uint8_t>& blob, const char* path, const char* name) {
    const int node = fdt_path_offset(blob.data(), path);
    int offset;
    fdt_for_each_property_offset(offset, blob.data(), node) {
        const char* found = nullptr;
        // Only the name is wanted, so the length pointer is left null.
        fdt_getprop_by_offset(blob.data(), offset, &found, nullptr);
        if (found && std::strcmp(found, name) == 0) return offset;
    }
    return -1;
}

void set_devicetree_property_length(std::vector<uint8_t>& blob, const char* path, const char* name, UINT32 length) {
    const int offset = devicetree_property_offset(blob, path, name);
    if (offset < 0) {
        ADD_FAILURE() << "simfw: no property " << name << " at " << path;
        return;
    }
    const fdt32_t be = cpu_to_fdt32(length);
    // The header sits at the structure block's start plus the property offset. The new length is
    // written big-endian into its len field while the value bytes stay as they are, so readers see
    // a length that disagrees with the data.
    std::memcpy(blob.data() + fdt_off_dt_struct(blob.data()) + offset + offsetof(struct fdt_property, len), &be, sizeof be);
}

void* install_firmware_devicetree(Machine& machine, const std::vector<uint8_t>& blob) {
    const EFI_PHYSICAL_ADDRESS at = machine.firmware_allocate(EfiBootServicesData, blob.size());
    // The physical address is used directly as a host pointer for the copy, so it must be both
    // nonzero and backed.
    if (!at || !machine.is_backed(at, blob.size())) {
        ADD_FAILURE() << "simfw: no backed firmware memory for a device tree of " << blob.size() << " bytes";
        return nullptr;
    }
    void* table = reinterpret_cast<void*>(at);
    std::memcpy(table, blob.data(), blob.size());
    machine.install_config_table(EFI_DTB_TABLE_GUID, table);
    return table;
}

}  // namespace simfw
