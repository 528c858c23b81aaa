// What the report's sections learn and pass on to the sections after them.
#pragma once

#include <stdint.h>

struct ProbeContext {
    uint64_t devicetree_address;  // x0 at entry
    const void* devicetree;       // null unless x0 pointed at a valid tree

    uint64_t system_table;  // from /chosen; 0 when absent

    // The memory map as /chosen describes it.
    bool memory_map_described;
    uint64_t memory_map_start;
    uint32_t memory_map_size;
    uint32_t descriptor_size;
    uint32_t descriptor_version;
    bool memory_map_usable;  // the description holds up: descriptors can be walked
};
