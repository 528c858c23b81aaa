// The one file-information buffer of the file loader: first it carries the
// path to open in its FileName field, then GetInfo fills it for that file.
#pragma once

#include "uefi/efi.h"

constexpr UINTN FILE_INFO_BUFFER_SIZE = 0x250;
// FileName runs from byte 0x50 to the end of the buffer.
constexpr uint64_t FILE_NAME_UNITS = (FILE_INFO_BUFFER_SIZE - offsetof(EFI_FILE_INFO, FileName)) / sizeof(CHAR16);
static_assert(FILE_NAME_UNITS == 256);
// Longest path taken from the load options: one unit stays for the NUL.
constexpr uint64_t FILE_PATH_MAX_UNITS = FILE_NAME_UNITS - 1;

union FileInfoBuffer {
    EFI_FILE_INFO info;
    UINT64 bytes[FILE_INFO_BUFFER_SIZE / sizeof(UINT64)];
};
static_assert(sizeof(FileInfoBuffer) == FILE_INFO_BUFFER_SIZE);

// Taken from the whole buffer, not from the one-unit FileName array of the
// declaration, so the compiler knows the name has all 256 units.
inline CHAR16* file_name_of(FileInfoBuffer* buffer) {
    return reinterpret_cast<CHAR16*>(reinterpret_cast<uint8_t*>(buffer->bytes) + offsetof(EFI_FILE_INFO, FileName));
}
