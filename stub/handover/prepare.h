// The steps between a decompressed kernel and the hand-over proper.
#pragma once

#include "uefi/efi.h"

// The kernel's list of memory it must keep reserved; starts empty.
struct MemReserveHead {
    uint32_t word_0;
    uint32_t word_4;
    uint64_t qword_8;
};
static_assert(sizeof(MemReserveHead) == 16);

EFI_STATUS platform_precheck();

// Returns only when the hand-over failed, with its status.
EFI_STATUS efi_prepare_and_handover(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                                    uint64_t kernel_address, const char* cmdline);

// Sets novamap when the firmware says SetVirtualAddressMap is unsupported.
void efi_check_runtime_properties();

// Publishes an empty memory-reservation list for the kernel.
void efi_install_memreserve_head();
