#include "handover/devicetree_structure.h"

#include <libfdt.h>
#include <string.h>

namespace {

uint32_t read_be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

}  // namespace

int check_devicetree_structure(const void* fdt) {
    // Older versions lay out properties differently and have shorter headers
    // than the fields libfdt reads from them.
    if (fdt_version(fdt) < 16) return -FDT_ERR_BADVERSION;

    // 64-bit offsets: no sum below can wrap.
    const uint64_t total = fdt_totalsize(fdt);
    const uint64_t start = fdt_off_dt_struct(fdt);
    const uint64_t end = fdt_version(fdt) >= 17 ? start + fdt_size_dt_struct(fdt) : total;
    if (start > end || end > total) return -FDT_ERR_TRUNCATED;

    const auto* base = static_cast<const uint8_t*>(fdt);
    uint64_t at = start;
    for (;;) {
        if (at > end || end - at < FDT_TAGSIZE) return -FDT_ERR_TRUNCATED;
        const uint32_t tag = read_be32(base + at);
        at += FDT_TAGSIZE;
        switch (tag) {
        case FDT_BEGIN_NODE: {
            const void* nul = memchr(base + at, 0, end - at);
            if (!nul) return -FDT_ERR_TRUNCATED;
            at = static_cast<const uint8_t*>(nul) - base + 1;
            break;
        }
        case FDT_PROP: {
            // The length, then the name's offset, then the value.
            if (end - at < 2 * sizeof(fdt32_t)) return -FDT_ERR_TRUNCATED;
            const uint32_t length = read_be32(base + at);
            at += 2 * sizeof(fdt32_t);
            if (length > end - at) return -FDT_ERR_TRUNCATED;
            at += length;
            break;
        }
        case FDT_END_NODE:
        case FDT_NOP:
            break;
        case FDT_END:
            return 0;
        default:
            return -FDT_ERR_BADSTRUCTURE;
        }
        at = (at + FDT_TAGSIZE - 1) & ~uint64_t{FDT_TAGSIZE - 1};
    }
}
