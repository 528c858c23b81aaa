// Runs one of the cross tools and waits for it.
#pragma once

#include <string>
#include <vector>

// Runs argv[0] (searched in PATH) with its output going to ours; throws
// PackError naming the tool when it cannot start or does not succeed.
void run_tool(const std::vector<std::string>& argv);
