/*
 * Locates EFI_RNG_PROTOCOL on each call and fills the buffer using the default algorithm (null
 * algorithm GUID); any lookup failure is returned unchanged.
 */
#include "firmware/random_bytes.h"

#include "firmware/system_table.h"

EFI_STATUS efi_get_random_bytes(uint64_t size, void* buffer) {
    // Located afresh each time: nothing of the firmware is cached.
    EFI_RNG_PROTOCOL* rng = nullptr;
    EFI_STATUS status = firmware_system_table->BootServices->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr,
                                                                            reinterpret_cast<void**>(&rng));
    if (EFI_ERROR(status)) return status;
    return rng->GetRNG(rng, nullptr, size, static_cast<UINT8*>(buffer));
}
