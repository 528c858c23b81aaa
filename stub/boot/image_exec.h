// Makes the freshly written kernel visible to instruction fetch and, where
// the firmware allows, protects its code and data.
#pragma once

#include <stdint.h>

void efi_make_image_executable(uint64_t base, uint32_t size);
void efi_protect_image_regions(uint64_t base, uint32_t size, uint64_t code_size);
