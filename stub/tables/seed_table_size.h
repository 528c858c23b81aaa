// How much memory a new seed table asks for.
#pragma once

#include <stdint.h>

#include "uefi/efi_base.h"

// 4 + rng_share + var_size + prev_len, where the three shares are summed as
// a signed 32-bit number: a total from 2^31 to 2^32 - 1 turns negative and,
// widened with its sign, asks for a size no allocator grants. A total that
// does not fit in 32 bits at all asks for the largest size. Either way the
// buffer the table gets is never smaller than the variable's share.
UINTN seed_table_allocation_size(uint32_t rng_share, UINTN var_size, uint32_t prev_len);
