// What must hold after any boot, whatever failed on the way: the kernel was
// entered with a consistent hand-over or the entry returned a failure; only
// what the kernel owns or what stays installed is still held; no
// configuration table points at freed memory; every message is a known one.
#pragma once

#include <string>
#include <vector>

#include "simfw/machine.h"
#include "uefi/efi.h"

namespace fault_sweep {

struct BootEnd {
    bool kernel_entered = false;
    EFI_STATUS status = EFI_SUCCESS;  // what the entry returned, when it did
    uint64_t entry = 0;
    uint64_t devicetree = 0;
};

// Problems found, one line each, by kind; all empty when the boot ended soundly.
struct BootProblems {
    std::vector<std::string> ending;   // neither a consistent hand-over nor a failure returned
    std::vector<std::string> tables;   // configuration tables pointing at freed memory
    std::vector<std::string> held;     // memory nobody owns still held, files left open
    std::vector<std::string> messages; // console lines that are no known message
};

// held_before: what the code under test held before the entry ran (test
// set-up such as an earlier stage's seed table); tables_before: the
// configuration tables then. A table the firmware installed stays its own
// concern unless it lay in pool memory.
BootProblems check_boot_end(const simfw::Machine& m, const BootEnd& end,
                                        const std::vector<simfw::HeldBlock>& held_before,
                                        const std::vector<EFI_CONFIGURATION_TABLE>& tables_before);

}  // namespace fault_sweep
