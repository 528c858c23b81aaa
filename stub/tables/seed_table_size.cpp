#include "tables/seed_table_size.h"

UINTN seed_table_allocation_size(uint32_t rng_share, UINTN var_size, uint32_t prev_len) {
    constexpr UINTN LARGEST = ~UINTN{0};
    // The other two shares are small (at most 32 and 512 bytes), so only the
    // variable can push the total past 32 bits. Cutting it down to 32 bits
    // would give a buffer smaller than the size GetVariable is then told.
    if (var_size > UINT32_MAX - rng_share - prev_len) return LARGEST;
    const int32_t total = static_cast<int32_t>(rng_share + static_cast<uint32_t>(var_size) + prev_len);
    const UINTN widened = static_cast<UINTN>(static_cast<int64_t>(total));
    return widened > LARGEST - sizeof(uint32_t) ? LARGEST : widened + sizeof(uint32_t);
}
