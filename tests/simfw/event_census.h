// How many events exist and are not closed: for checks that code under test
// closes every event it creates.
#pragma once

#include <cstddef>

#include "simfw/machine.h"

namespace simfw {

size_t open_events(const Machine& machine);

}  // namespace simfw
