/*
 * Counts the machine's events whose closed flag is clear; closed events stay in the table and are
 * skipped.
 */
#include "simfw/event_census.h"

#include "simfw/state.h"

namespace simfw {

size_t open_events(const Machine& machine) {
    size_t open = 0;
    for (const auto& [handle, event] : machine.state().events)
        if (!event->closed) open++;
    return open;
}

}  // namespace simfw
