#include "initrd/option_files.h"

#include "cmdline/cmdline_builtin.h"
#include "firmware/console_log.h"
#include "firmware/memory_copy.h"
#include "firmware/page_alloc.h"
#include "firmware/system_table.h"
#include "initrd/file_info_buffer.h"
#include "initrd/option_path_scan.h"
#include "initrd/volume_by_path_text.h"

namespace {

// The block that collects the files: its address (0 while none exists) and
// the bytes it was sized for, which is what a release must give back.
struct FileBlock {
    EFI_PHYSICAL_ADDRESS address;
    uint64_t size;
};

EFI_STATUS alloc_below_limits(uint64_t size, EFI_PHYSICAL_ADDRESS* address, uint64_t soft_limit,
                              uint64_t hard_limit) {
    if (soft_limit < hard_limit) {
        const EFI_STATUS status = efi_alloc_pages_below(size, address, soft_limit);
        if (status != EFI_OUT_OF_RESOURCES) return status;
    }
    return efi_alloc_pages_below(size, address, hard_limit);
}

void close_both(EFI_FILE_PROTOCOL* file, EFI_FILE_PROTOCOL* root) {
    if (file) file->Close(file);
    root->Close(root);
}

// The root directory for the path in info: the volume its text names, or
// the volume the image was loaded from.
EFI_STATUS open_root(EFI_LOADED_IMAGE_PROTOCOL* loaded_image, FileInfoBuffer* info, EFI_FILE_PROTOCOL** root) {
    const EFI_STATUS status = efi_open_volume_by_path_text(root, info);
    if (status != EFI_UNSUPPORTED && status != EFI_NOT_FOUND) return status;

    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* file_system = nullptr;
    EFI_STATUS fallback = firmware_system_table->BootServices->HandleProtocol(
        loaded_image->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, reinterpret_cast<void**>(&file_system));
    if (EFI_ERROR(fallback)) {
        efi_log(LOG_ERROR "ERROR: Failed to handle fs_proto\n");
        return fallback;
    }
    fallback = file_system->OpenVolume(file_system, root);
    if (EFI_ERROR(fallback)) {
        efi_log(LOG_ERROR "ERROR: Failed to open volume\n");
        return fallback;
    }
    return EFI_SUCCESS;
}

// Makes room for new_total bytes: a larger block when the total crosses
// into a further 64 KiB unit, with what was read so far copied over and the
// old block given back at once.
EFI_STATUS grow_block(FileBlock* block, uint64_t total, uint64_t new_total, uint64_t soft_limit,
                      uint64_t hard_limit) {
    // A sum, or its rounding to whole units, beyond 2^64 - 1 cannot be held.
    if (new_total < total || (new_total != 0 && page_block_size(new_total) == 0)) return EFI_OUT_OF_RESOURCES;
    if (page_block_size(new_total) <= page_block_size(total)) {
        block->size = new_total;
        return EFI_SUCCESS;
    }
    EFI_PHYSICAL_ADDRESS grown = 0;
    const EFI_STATUS status = alloc_below_limits(new_total, &grown, soft_limit, hard_limit);
    if (EFI_ERROR(status)) return status;
    if (block->address) {
        copy_memory(reinterpret_cast<void*>(grown), reinterpret_cast<const void*>(block->address), total);
        efi_release_pages(block->size, block->address);
    }
    block->address = grown;
    block->size = new_total;
    return EFI_SUCCESS;
}

// Reads size bytes to destination, asking each time for all that remains.
EFI_STATUS read_whole(EFI_FILE_PROTOCOL* file, uint8_t* destination, uint64_t size) {
    uint64_t remaining = size;
    while (remaining != 0) {
        UINTN got = remaining;
        const EFI_STATUS status = file->Read(file, &got, destination);
        if (EFI_ERROR(status)) return status;
        // A read that makes no progress would never end; one that claims
        // more than was asked for has left the block.
        if (got == 0) return EFI_END_OF_FILE;
        if (got > remaining) return EFI_DEVICE_ERROR;
        destination += got;
        remaining -= got;
    }
    return EFI_SUCCESS;
}

// Opens, sizes and appends one file; the block grows as needed.
EFI_STATUS append_file(EFI_LOADED_IMAGE_PROTOCOL* loaded_image, FileInfoBuffer* info, FileBlock* block,
                       uint64_t* total, uint64_t soft_limit, uint64_t hard_limit) {
    EFI_FILE_PROTOCOL* root = nullptr;
    EFI_STATUS status = open_root(loaded_image, info, &root);
    if (status != EFI_SUCCESS) return status;

    CHAR16* name = file_name_of(info);
    use_backslash_separators(name);
    EFI_FILE_PROTOCOL* file = nullptr;
    status = root->Open(root, &file, name, EFI_FILE_MODE_READ, 0);
    if (EFI_ERROR(status)) {
        efi_log(LOG_ERROR "ERROR: Failed to open file: %ls\n", name);
        close_both(nullptr, root);
        return status;
    }

    UINTN info_size = FILE_INFO_BUFFER_SIZE;
    status = file->GetInfo(file, &EFI_FILE_INFO_ID, &info_size, info);
    if (EFI_ERROR(status)) {
        efi_log(LOG_ERROR "ERROR: Failed to get file info\n");
        close_both(file, root);
        return status;
    }
    const uint64_t file_size = info->info.FileSize;
    const uint64_t new_total = *total + file_size;

    status = grow_block(block, *total, new_total, soft_limit, hard_limit);
    if (EFI_ERROR(status)) {
        efi_log(LOG_ERROR "ERROR: Failed to allocate memory for files\n");
        close_both(file, root);
        return status;
    }
    status = read_whole(file, reinterpret_cast<uint8_t*>(block->address) + *total, file_size);
    if (EFI_ERROR(status)) {
        efi_log(LOG_ERROR "ERROR: Failed to read file\n");
        close_both(file, root);
        return status;
    }
    close_both(file, root);
    *total = new_total;
    return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS efi_load_option_files(EFI_LOADED_IMAGE_PROTOCOL* loaded_image, const CHAR16* option_text,
                                 uint64_t option_bytes, uint64_t soft_limit, uint64_t hard_limit,
                                 uint64_t* address_out, uint64_t* length_out) {
    if (!address_out || !length_out) return EFI_INVALID_PARAMETER;

    const void* options = loaded_image->LoadOptions;
    uint64_t options_size = loaded_image->LoadOptionsSize;
    load_options_hook(&options, &options_size);
    const CHAR16* text = static_cast<const CHAR16*>(options);
    uint64_t units = options ? options_size / sizeof(CHAR16) : 0;
    if (units == 0) {
        text = builtin_cmdline_utf16;
        while (text[units] != 0) units++;
    }

    FileInfoBuffer info;
    FileBlock block{0, 0};
    uint64_t total = 0;
    uint64_t after = 0;
    while (find_option_occurrence(text, units, option_text, option_bytes, &after)) {
        const uint64_t consumed = take_option_path(text, units, after, file_name_of(&info));
        text += consumed;
        units -= consumed;
        const EFI_STATUS status = append_file(loaded_image, &info, &block, &total, soft_limit, hard_limit);
        if (status != EFI_SUCCESS) {
            efi_release_pages(block.size, block.address);
            return status;
        }
    }
    *address_out = block.address;
    *length_out = total;
    return total != 0 ? EFI_SUCCESS : EFI_NOT_READY;
}
