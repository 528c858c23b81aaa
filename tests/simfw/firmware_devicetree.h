// A device tree as firmware publishes it under EFI_DTB_TABLE_GUID: written
// with libfdt's sequential-write API from a plain description, placed in
// firmware-owned memory and installed as a configuration table.
//
//     simfw::DtbNode root = simfw::qemu_virt_devicetree_root();
//     simfw::chosen_of(root).properties.push_back(simfw::dtb_string("bootargs", "root=/dev/vda"));
//     simfw::FirmwareDevicetree tree{.reservations = {{0x48000000, 0x10000}}, .root = root};
//     void* blob = simfw::install_firmware_devicetree(machine, simfw::build_devicetree(tree));
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "simfw/machine.h"

namespace simfw {

struct DtbProperty {
    std::string name;
    std::vector<uint8_t> value;
};

struct DtbNode {
    std::string name;  // "" for the root
    std::vector<DtbProperty> properties;
    std::vector<DtbNode> children;
};

struct FirmwareDevicetree {
    std::vector<std::pair<UINT64, UINT64>> reservations;  // (address, size) entries of the reservation block
    DtbNode root;
    UINT32 free_space = 0;  // unused bytes left at the end of the blob (counted in totalsize)
};

DtbProperty dtb_u32(const std::string& name, UINT32 value);  // big-endian
DtbProperty dtb_u64(const std::string& name, UINT64 value);  // big-endian
DtbProperty dtb_string(const std::string& name, const std::string& value);  // with its NUL
DtbProperty dtb_bytes(const std::string& name, std::vector<uint8_t> value);

// What QEMU's -M virt gives the firmware, reduced: 2/2 cells, a compatible,
// memory at 0x40000000, one CPU, a UART, and /chosen with a stdout-path.
DtbNode qemu_virt_devicetree_root();
// The root's "chosen" child (added when missing).
DtbNode& chosen_of(DtbNode& root);

// The flattened blob; fails the test (and returns nothing) when libfdt refuses.
std::vector<uint8_t> build_devicetree(const FirmwareDevicetree& tree);

// For broken firmware trees: the offset, within blob's structure block, of
// the property called name of the node at path (-1 when there is none); and
// a new length written into that property's header, its bytes left as they are.
int devicetree_property_offset(const std::vector<uint8_t>& blob, const char* path, const char* name);
void set_devicetree_property_length(std::vector<uint8_t>& blob, const char* path, const char* name, UINT32 length);

// Copies the blob into firmware-owned boot-services memory, installs it
// under EFI_DTB_TABLE_GUID and returns its address.
void* install_firmware_devicetree(Machine& machine, const std::vector<uint8_t>& blob);

}  // namespace simfw
