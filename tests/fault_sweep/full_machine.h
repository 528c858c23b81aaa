// One machine with everything the stub can use, for boots of the whole road.
#pragma once

#include <vector>

#include "simfw/machine.h"

namespace fault_sweep {

simfw::MachineSpec full_machine_spec();

// Adds the firmware's protocols, tables and variables to a new machine and
// sets the load options.
void furnish_full_machine(simfw::Machine& m);

// The boot image's payload: a gzip member of a small kernel image.
const std::vector<uint8_t>& full_machine_payload();
constexpr uint32_t kPayloadCodeBytes = 0x40000;

}  // namespace fault_sweep
