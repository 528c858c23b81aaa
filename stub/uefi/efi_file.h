// Simple file system, file protocol and LoadFile2.
#pragma once

#include "efi_base.h"
#include "efi_device_path.h"

// The only open mode defined here; it opens a file for reading without creating it.
constexpr UINT64 EFI_FILE_MODE_READ = 0x1;

// Revision comes first, then 8-byte function slots in a fixed order. Read lands at 0x20 and
// GetInfo at 0x40 only while Delete, Write, GetPosition and SetPosition keep their places.
struct EFI_FILE_PROTOCOL {
    UINT64 Revision;
    EFI_STATUS(EFIAPI* Open)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, const CHAR16* FileName,
                             UINT64 OpenMode, UINT64 Attributes);
    EFI_STATUS(EFIAPI* Close)(EFI_FILE_PROTOCOL* This);
    EFI_STATUS(EFIAPI* Delete)(EFI_FILE_PROTOCOL* This);
    // BufferSize carries the room in the buffer on input and the count of bytes read on output; 0
    // at the end of the file.
    EFI_STATUS(EFIAPI* Read)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
    EFI_STATUS(EFIAPI* Write)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, const void* Buffer);
    EFI_STATUS(EFIAPI* GetPosition)(EFI_FILE_PROTOCOL* This, UINT64* Position);
    EFI_STATUS(EFIAPI* SetPosition)(EFI_FILE_PROTOCOL* This, UINT64 Position);
    // When the buffer is too small, the call returns EFI_BUFFER_TOO_SMALL and writes the needed
    // size back into BufferSize.
    EFI_STATUS(EFIAPI* GetInfo)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType, UINTN* BufferSize,
                                void* Buffer);
    EFI_STATUS(EFIAPI* SetInfo)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType, UINTN BufferSize,
                                const void* Buffer);
    EFI_STATUS(EFIAPI* Flush)(EFI_FILE_PROTOCOL* This);
};
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 0x08);
static_assert(offsetof(EFI_FILE_PROTOCOL, Close) == 0x10);
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 0x20);
static_assert(offsetof(EFI_FILE_PROTOCOL, GetInfo) == 0x40);

// Variable length: Size covers the whole struct, including FileName, a null-terminated string that
// runs past the declared single CHAR16. The three 16-byte EFI_TIMEs fill 0x18 to 0x48.
struct EFI_FILE_INFO {
    UINT64 Size;
    UINT64 FileSize;
    UINT64 PhysicalSize;
    EFI_TIME CreateTime;
    EFI_TIME LastAccessTime;
    EFI_TIME ModificationTime;
    UINT64 Attribute;
    CHAR16 FileName[1];
};
static_assert(offsetof(EFI_FILE_INFO, FileSize) == 8);
static_assert(offsetof(EFI_FILE_INFO, Attribute) == 0x48);
static_assert(offsetof(EFI_FILE_INFO, FileName) == 0x50);

// Returns the root directory of the volume, from which files are opened by name.
struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
    UINT64 Revision;
    EFI_STATUS(EFIAPI* OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
};
static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);

// BufferSize is the room on input and the file's size on output. A call with too small a buffer
// returns EFI_BUFFER_TOO_SMALL and the size needed.
struct EFI_LOAD_FILE2_PROTOCOL {
    EFI_STATUS(EFIAPI* LoadFile)(EFI_LOAD_FILE2_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* FilePath,
                                 BOOLEAN BootPolicy, UINTN* BufferSize, void* Buffer);
};
