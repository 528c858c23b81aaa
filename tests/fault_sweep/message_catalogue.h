// Every text the stub may put on the console, as printf formats. A whole
// boot's console output is checked line by line against this list, so that
// a message nobody specified (or a garbled one) shows up.
#pragma once

#include <string>
#include <vector>

namespace fault_sweep {

// The lines of console text (CR LF or LF ended) that match no known message;
// the "EFI stub: " prefix of levelled messages is allowed in front of each.
std::vector<std::string> unknown_console_lines(const std::string& console);

}  // namespace fault_sweep
