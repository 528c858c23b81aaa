// One machine with everything the stub can use, for boots of the whole road.
#pragma once

#include <vector>

#include "simfw/machine.h"

namespace fault_sweep {

simfw::MachineSpec full_machine_spec();

// Where the initial RAM disk comes from: the firmware's LoadFile2 provider
// (which the stub prefers), or, without one, "initrd=" files on the boot
// volume and on a second volume named by its device-path text.
enum class RamDiskSource { Provider, Files };

// Adds the firmware's protocols, tables, variables and volumes to a new
// machine and sets the load options.
void furnish_full_machine(simfw::Machine& m, RamDiskSource ram_disk);

// The boot image's payload: a gzip member of a small kernel image.
const std::vector<uint8_t>& full_machine_payload();
constexpr uint32_t kPayloadCodeBytes = 0x40000;

}  // namespace fault_sweep
