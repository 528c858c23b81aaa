// EFI_GRAPHICS_OUTPUT_PROTOCOL.
#pragma once

#include "efi_base.h"

// Pixel formats as ordered values; pixel_format_usable relies on this order and treats every value
// up to PixelBitMask as a linear framebuffer.
enum EFI_GRAPHICS_PIXEL_FORMAT : UINT32 {
    PixelRedGreenBlueReserved8BitPerColor = 0,
    PixelBlueGreenRedReserved8BitPerColor = 1,
    PixelBitMask = 2,
    PixelBltOnly = 3,
    PixelFormatMax = 4,
};

// Read only when the format is PixelBitMask; mode_depth_from_masks and describe_pixels derive
// depth, shifts and widths from these four masks.
struct EFI_PIXEL_BITMASK {
    UINT32 RedMask;
    UINT32 GreenMask;
    UINT32 BlueMask;
    UINT32 ReservedMask;
};

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
    UINT32 Version;
    UINT32 HorizontalResolution;
    UINT32 VerticalResolution;
    EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
    EFI_PIXEL_BITMASK PixelInformation;
    UINT32 PixelsPerScanLine;
};
// Nine 4-byte fields with no padding: the enum's underlying type is UINT32, so the record is 9 × 4
// = 36 bytes.
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
    UINT32 MaxMode;
    UINT32 Mode;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info;
    UINTN SizeOfInfo;
    EFI_PHYSICAL_ADDRESS FrameBufferBase;
    UINTN FrameBufferSize;
};
// Info lands at 8 because two UINT32s come first; FrameBufferBase follows Info and SizeOfInfo at
// 0x18. Both need 8-byte pointers and UINTN.
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Info) == 8);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase) == 0x18);
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE) == 0x28);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
    EFI_STATUS(EFIAPI* QueryMode)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber, UINTN* SizeOfInfo,
                                  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info);
    EFI_STATUS(EFIAPI* SetMode)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber);
    // The untyped slot still takes 8 bytes, so Mode comes after three pointers at 0x18.
    void* Blt;  // not used by the stub
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode;
};
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode) == 0x18);
