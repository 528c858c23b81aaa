#include "initrd/initrd_load_file2.h"

#include "firmware/page_alloc.h"
#include "firmware/system_table.h"
#include "initrd/initrd_media_path.h"

EFI_STATUS efi_initrd_via_load_file2(InitrdRegion* region, uint64_t ceiling) {
    EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
    // The firmware only reads the path; LocateDevicePath moves our pointer
    // past the provider's own nodes.
    auto* path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(
        const_cast<InitrdMediaDevicePath*>(&initrd_media_device_path));
    EFI_HANDLE handle = nullptr;
    EFI_STATUS status = bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &handle);
    if (EFI_ERROR(status)) return status;

    EFI_LOAD_FILE2_PROTOCOL* provider = nullptr;
    status = bs->HandleProtocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, reinterpret_cast<void**>(&provider));
    if (EFI_ERROR(status)) return status;

    UINTN size = 0;
    if (provider->LoadFile(provider, path, 0, &size, nullptr) != EFI_BUFFER_TOO_SMALL) return EFI_LOAD_ERROR;

    EFI_PHYSICAL_ADDRESS address = 0;
    status = efi_alloc_pages_below(size, &address, ceiling);
    if (EFI_ERROR(status)) return status;

    // The provider reports what it delivered; the block was sized by what it
    // announced, so keep that size for every release.
    const uint64_t allocated = size;
    status = provider->LoadFile(provider, path, 0, &size, reinterpret_cast<void*>(address));
    if (status != EFI_SUCCESS || size > allocated) {
        efi_release_pages(allocated, address);
        return EFI_LOAD_ERROR;
    }
    // Fewer bytes than announced: give back the whole 64 KiB units past
    // them, so the block is again exactly what its length rounds up to.
    const uint64_t kept = page_block_size(size);
    if (kept < page_block_size(allocated)) efi_release_pages(page_block_size(allocated) - kept, address + kept);

    region->address = address;
    region->length = size;
    return EFI_SUCCESS;
}
