// EFI_GRAPHICS_OUTPUT_PROTOCOL of one display: a list of modes, the current
// mode with its Mode record, a framebuffer in firmware memory, QueryMode
// (an information record in pool that the caller frees) and SetMode.
// Blt is not modelled (null).
//
// Displays belong to the machine; each sits on a handle of its own (or on
// one given) in the order they are added, which is LocateHandle's order:
//     simfw::GraphicsOutput& fb = simfw::add_graphics_output(machine, simfw::ramfb_setup());
//     simfw::add_console_splitter(machine);   // last, like the firmware's
//     ... efi_fill_screen_table(...) ...
//     EXPECT_EQ(fb.current_mode(), 2u);
// Faults: machine-wide with machine.fail_nth(Service::Gop_SetMode, ...), or
// per mode through GopMode's query_status and set_status.
#pragma once

#include <optional>
#include <vector>

#include "simfw/machine.h"

namespace simfw {

struct GopMode {
    UINT32 width = 0;
    UINT32 height = 0;
    EFI_GRAPHICS_PIXEL_FORMAT format = PixelBlueGreenRedReserved8BitPerColor;
    EFI_PIXEL_BITMASK masks{};  // meaningful for PixelBitMask
    UINT32 pixels_per_line = 0;  // 0: the width
    EFI_STATUS query_status = EFI_SUCCESS;  // QueryMode of this mode answers it (nothing allocated)
    EFI_STATUS set_status = EFI_SUCCESS;    // SetMode to this mode answers it (mode unchanged)
};

struct GopSetup {
    std::vector<GopMode> modes;
    UINT32 current = 0;  // the mode at start
    bool console_out_device = false;  // EFI_CONSOLE_OUT_DEVICE_GUID on the handle
    bool device_path = true;          // a device path on the handle (a vendor hardware node)
    EFI_HANDLE handle = nullptr;      // nullptr: a new handle
    // Where the framebuffer starts. nullopt: backed firmware pages
    // (EfiReservedMemoryType) large enough for the largest linear mode; an
    // address given is used as it is (it need not be backed). Modes without
    // a linear framebuffer (PixelBltOnly and above) report 0.
    std::optional<EFI_PHYSICAL_ADDRESS> framebuffer;
};

// Bytes per pixel of a mode's framebuffer: 4 for the 8-bit-per-colour
// formats, the masks' highest bit rounded up to bytes for PixelBitMask,
// 0 without a linear framebuffer.
UINT32 gop_bytes_per_pixel(const GopMode& mode);

class GraphicsOutput {
public:
    GraphicsOutput(Machine& machine, GopSetup setup);
    GraphicsOutput(const GraphicsOutput&) = delete;
    GraphicsOutput& operator=(const GraphicsOutput&) = delete;

    EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol() { return &instance_.protocol; }
    EFI_HANDLE handle() const { return handle_; }
    const GopSetup& setup() const { return setup_; }

    UINT32 current_mode() const { return mode_.Mode; }
    const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE& mode_record() const { return mode_; }
    EFI_PHYSICAL_ADDRESS framebuffer() const { return framebuffer_; }
    // Switches the mode as the firmware would on its own (no call counted),
    // for instance from an on_call hook before a failing SetMode.
    void force_mode(UINT32 mode);

    // Calls that reached the model (injected faults not included), in order.
    const std::vector<UINT32>& query_mode_calls() const { return queries_; }
    const std::vector<UINT32>& set_mode_calls() const { return sets_; }

private:
    struct Instance {
        EFI_GRAPHICS_OUTPUT_PROTOCOL protocol;  // first: This points here
        GraphicsOutput* model;
    };
    static GraphicsOutput* from(EFI_GRAPHICS_OUTPUT_PROTOCOL* self);
    static EFI_STATUS EFIAPI query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 mode, UINTN* size,
                                        EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info);
    static EFI_STATUS EFIAPI set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 mode);
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION information(UINT32 mode) const;

    Machine& machine_;
    GopSetup setup_;
    Instance instance_{};
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode_{};
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_{};  // the current mode's, behind mode_.Info
    EFI_HANDLE handle_ = nullptr;
    EFI_PHYSICAL_ADDRESS framebuffer_ = 0;
    std::vector<UINT32> queries_;
    std::vector<UINT32> sets_;
};

// Adds a display owned by the machine.
GraphicsOutput& add_graphics_output(Machine& machine, GopSetup setup);

// The firmware console splitter's virtual display: on the system table's
// ConsoleOutHandle, added last, without a device path, and PixelBltOnly
// (it has no framebuffer of its own), mirroring the displays behind it.
GraphicsOutput& add_console_splitter(Machine& machine, std::vector<GopMode> modes = {});

// QEMU's ramfb under AAVMF: 640x480, 800x600 (current), 1024x768, all
// PixelBlueGreenRedReserved8BitPerColor, carrying the console-out GUID.
GopSetup ramfb_setup();

// A PixelBitMask mode.
GopMode bitmask_mode(UINT32 width, UINT32 height, UINT32 red, UINT32 green, UINT32 blue, UINT32 reserved = 0);

}  // namespace simfw
