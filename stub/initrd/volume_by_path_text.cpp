/*
 * Turns the text in a file-info buffer's FileName into a device path through the firmware's
 * text-to-path protocol, finds the simple-file-system volume that path begins with, and rewrites
 * FileName with the file path node that follows it. The protocol interface is cached in a global
 * after the first successful lookup. The converted path is freed before the volume is opened, so
 * the name has to be copied out of it first.
 */
#include "initrd/volume_by_path_text.h"

#include "firmware/console_log.h"
#include "firmware/memory_copy.h"
#include "firmware/system_table.h"

EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* cached_text_to_path;

namespace {

constexpr uint64_t FILE_NAME_BYTES = FILE_NAME_UNITS * sizeof(CHAR16);

uint64_t node_length(const EFI_DEVICE_PATH_PROTOCOL* node) {
    // Length is two little-endian bytes: {0x28, 0x00} gives 40.
    return node->Length[0] | static_cast<uint64_t>(node->Length[1]) << 8;
}

// The file path node's text over FileName, at most FileName's size; the
// rest is zero-filled so the name always ends within the buffer.
void copy_file_path_text(const EFI_DEVICE_PATH_PROTOCOL* node, CHAR16* name) {
    const uint64_t length = node_length(node);
    // The node's 4-byte header is not text: a 40-byte node gives 36 bytes, 18 units, and a length
    // at or below the header gives an empty name.
    uint64_t bytes = length > sizeof(*node) ? length - sizeof(*node) : 0;
    if (bytes > FILE_NAME_BYTES) bytes = FILE_NAME_BYTES;
    copy_memory(name, node + 1, bytes);
    fill_memory(reinterpret_cast<uint8_t*>(name) + bytes, 0, FILE_NAME_BYTES - bytes);
    name[FILE_NAME_UNITS - 1] = 0;
}

// What the converted path leads to: the volume's file system and the node
// after the volume, or a status. The caller frees the path.
EFI_STATUS locate_volume(EFI_DEVICE_PATH_PROTOCOL* path, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL** file_system,
                         EFI_DEVICE_PATH_PROTOCOL** rest) {
    EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
    EFI_HANDLE handle = nullptr;
    // LocateDevicePath advances path past the volume's nodes, so afterwards it points at the node
    // that should name the file.
    if (EFI_ERROR(bs->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &path, &handle)))
        return EFI_NOT_FOUND;
    if (EFI_ERROR(bs->HandleProtocol(handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                     reinterpret_cast<void**>(file_system))))
        return EFI_NOT_FOUND;
    if (path->Type != MEDIA_DEVICE_PATH || path->SubType != MEDIA_FILEPATH_DP) {
        efi_log(LOG_WARNING "WARNING: Unexpected device path node type: (%x, %x)\n", path->Type, path->SubType);
        return EFI_LOAD_ERROR;
    }
    *rest = path;
    return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS efi_open_volume_by_path_text(EFI_FILE_PROTOCOL** root, FileInfoBuffer* info) {
    EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
    // Only a successful lookup is cached; a failed one is tried again on the next call.
    if (!cached_text_to_path) {
        void* interface = nullptr;
        if (EFI_ERROR(bs->LocateProtocol(&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, nullptr, &interface)) ||
            !interface)
            return EFI_UNSUPPORTED;
        cached_text_to_path = static_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL*>(interface);
    }

    CHAR16* name = file_name_of(info);
    EFI_DEVICE_PATH_PROTOCOL* converted = cached_text_to_path->ConvertTextToDevicePath(name);
    if (!converted) return EFI_NOT_FOUND;

    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* file_system = nullptr;
    EFI_DEVICE_PATH_PROTOCOL* file_node = nullptr;
    const EFI_STATUS status = locate_volume(converted, &file_system, &file_node);
    // file_node points into converted, so it is read before that pool is freed.
    if (status == EFI_SUCCESS) copy_file_path_text(file_node, name);
    // Nothing refers to the converted path any more.
    bs->FreePool(converted);
    if (status != EFI_SUCCESS) return status;

    const EFI_STATUS opened = file_system->OpenVolume(file_system, root);
    if (EFI_ERROR(opened)) {
        efi_log(LOG_ERROR "ERROR: Failed to open volume\n");
        return opened;
    }
    return EFI_SUCCESS;
}
