// The screen-information table: the kernel's description of the framebuffer,
// published among the configuration tables. The preparation sequence creates
// it zeroed and installed, the display selection fills it in place, and it is
// removed again when no display could be described or the boot fails.
#pragma once

#include "uefi/efi.h"

// 64 bytes, little-endian, packed: the u32 fields at 0x36 and 0x3a are not
// naturally aligned. Bytes without a field stay zero.
struct __attribute__((packed)) ScreenTable {
    uint8_t unused_00[15];
    uint8_t display_kind;  // SCREEN_DISPLAY_KIND whenever a display is described
    uint8_t unused_10[2];
    uint16_t width;
    uint16_t height;
    uint16_t bits_per_pixel;
    uint32_t frame_base_low;
    uint32_t frame_bytes;  // line_bytes * height
    uint8_t unused_20[4];
    uint16_t line_bytes;
    uint8_t red_bits;
    uint8_t red_shift;
    uint8_t green_bits;
    uint8_t green_shift;
    uint8_t blue_bits;
    uint8_t blue_shift;
    uint8_t reserved_bits;
    uint8_t reserved_shift;
    uint8_t unused_2e[4];
    uint16_t word_0x32;  // SCREEN_WORD_0X32 whenever a display is described
    uint8_t unused_34[2];
    uint32_t capability_bits;
    uint32_t frame_base_high;
    uint8_t unused_3e[2];
};
static_assert(sizeof(ScreenTable) == 64);
static_assert(offsetof(ScreenTable, display_kind) == 0x0f);
static_assert(offsetof(ScreenTable, width) == 0x12);
static_assert(offsetof(ScreenTable, height) == 0x14);
static_assert(offsetof(ScreenTable, bits_per_pixel) == 0x16);
static_assert(offsetof(ScreenTable, frame_base_low) == 0x18);
static_assert(offsetof(ScreenTable, frame_bytes) == 0x1c);
static_assert(offsetof(ScreenTable, line_bytes) == 0x24);
static_assert(offsetof(ScreenTable, red_bits) == 0x26);
static_assert(offsetof(ScreenTable, red_shift) == 0x27);
static_assert(offsetof(ScreenTable, green_bits) == 0x28);
static_assert(offsetof(ScreenTable, green_shift) == 0x29);
static_assert(offsetof(ScreenTable, blue_bits) == 0x2a);
static_assert(offsetof(ScreenTable, blue_shift) == 0x2b);
static_assert(offsetof(ScreenTable, reserved_bits) == 0x2c);
static_assert(offsetof(ScreenTable, reserved_shift) == 0x2d);
static_assert(offsetof(ScreenTable, word_0x32) == 0x32);
static_assert(offsetof(ScreenTable, capability_bits) == 0x36);
static_assert(offsetof(ScreenTable, frame_base_high) == 0x3a);

// Fixed values of the table's format.
constexpr uint8_t SCREEN_DISPLAY_KIND = 0x70;
constexpr uint16_t SCREEN_WORD_0X32 = 1;
// capability_bits: always set for a described display / the framebuffer
// starts at or above 4 GiB.
constexpr uint32_t SCREEN_CAPABILITY_DESCRIBED = 1u << 0;
constexpr uint32_t SCREEN_CAPABILITY_FRAME_ABOVE_4G = 1u << 1;

// Kept in the stub's writable data (the one GUID there); creation and removal
// both hand its address to the firmware.
extern EFI_GUID HALVO_EFI_SCREEN_TABLE_GUID;

// What the preparation sequence calls: the result of efi_screen_table_create.
ScreenTable* efi_screen_table_obtain();

// A zeroed table of EfiACPIReclaimMemory pool, already installed; NULL when
// it could not be allocated or installed (nothing is then held). Silent.
ScreenTable* efi_screen_table_create();

// Uninstalls the table, then frees it; NULL does nothing. A table whose entry
// the firmware refused to remove (any failure but EFI_NOT_FOUND) stays
// allocated, so that the entry never points at freed memory.
void efi_screen_table_destroy(ScreenTable* table);
