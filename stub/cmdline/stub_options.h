// The stub's own option state, set by the option scanner before the kernel
// is decompressed and read by the later steps.
#pragma once

#include <stdint.h>

struct StubOptionFlags {
    uint8_t nosoftreserve;
    uint8_t nokaslr;
    uint8_t noinitrd;
    uint8_t nochunk;  // recorded only; nothing reads it
    uint8_t novamap;
    uint8_t disable_early_pci_dma;
};
static_assert(sizeof(StubOptionFlags) == 6);

extern StubOptionFlags stub_option_flags;

// True unless "efi=nosoftreserve" was given: placement then keeps clear of
// soft-reserved (EFI_MEMORY_SP) memory.
bool soft_reserved_avoided();
