/*
 * Models one UEFI graphics output device for tests. The constructor turns a GopSetup into a
 * protocol instance whose Mode record and Info point into the model. It takes or allocates a
 * framebuffer large enough for every linear mode, enters the start mode, and installs the
 * protocol, with an optional device path and console-out GUID, on a handle. QueryMode and SetMode
 * are static EFIAPI entry points that recover the model from the protocol pointer and log each
 * call that reaches them. They then either return the mode's configured failure or do the work.
 * force_mode is the shared step that rewrites the Mode record and clears the framebuffer, and the
 * helpers at the end build common setups.
 */
#include "simfw/gop_model.h"

#include <algorithm>
#include <cstring>

#include "simfw/state.h"

namespace simfw {

namespace {

// A vendor hardware device path node, enough to tell a device from the
// splitter's virtual handle.
dp::Bytes display_device_path() {
    static constexpr EFI_GUID kDisplayVendor = {
        0x51af3f01, 0x5e3a, 0x4d1b, {0x9c, 0x1e, 0x73, 0x69, 0x6d, 0x66, 0x77, 0x01}};
    return dp::path({dp::vendor_hardware(kDisplayVendor)});
}

// Relies on the enum order: the two 8-bit formats and PixelBitMask sit below PixelBltOnly, and
// only these have a linear framebuffer.
bool linear(EFI_GRAPHICS_PIXEL_FORMAT format) { return format <= PixelBitMask; }

// Stride times height times bytes per pixel, widened to 64 bits before multiplying. For example,
// 800x600 BGR with no stride given is 800*600*4 = 1,920,000 bytes; a PixelBltOnly mode yields 0.
UINT64 framebuffer_bytes(const GopMode& mode) {
    const UINT32 line = mode.pixels_per_line ? mode.pixels_per_line : mode.width;
    return UINT64{line} * mode.height * gop_bytes_per_pixel(mode);
}

}  // namespace

UINT32 gop_bytes_per_pixel(const GopMode& mode) {
    if (mode.format == PixelBitMask) {
        const UINT32 all = mode.masks.RedMask | mode.masks.GreenMask | mode.masks.BlueMask | mode.masks.ReservedMask;
        if (all == 0) return 0;
        // The highest set mask bit is rounded up to whole bytes. Masks 0xFF0000, 0xFF00 and 0xFF
        // give 0xFFFFFF, clz 8, and (24+7)/8 = 3. The zero check comes first because clz of 0 is
        // undefined.
        return (32 - __builtin_clz(all) + 7) / 8;
    }
    return linear(mode.format) ? 4 : 0;
}

GraphicsOutput::GraphicsOutput(Machine& machine, GopSetup setup) : machine_(machine), setup_(std::move(setup)) {
    if (setup_.current >= setup_.modes.size()) ADD_FAILURE() << "simfw: display's current mode is not in its list";
    instance_.protocol.QueryMode = query_mode;
    instance_.protocol.SetMode = set_mode;
    instance_.protocol.Mode = &mode_;
    instance_.model = this;

    UINT64 bytes = 0;
    // Sized for the largest mode so that every mode shares one address. ramfb_setup gives
    // 1024*768*4 = 3,145,728 bytes. When no mode is linear, bytes stays 0, nothing is allocated
    // and framebuffer_ stays 0.
    for (const GopMode& m : setup_.modes) bytes = std::max(bytes, framebuffer_bytes(m));
    if (setup_.framebuffer) {
        framebuffer_ = *setup_.framebuffer;
    } else if (bytes) {
        framebuffer_ = machine.firmware_allocate(EfiReservedMemoryType, bytes);
    }
    // Mode indices are checked against MaxMode, which equals the number of modes.
    mode_.MaxMode = static_cast<UINT32>(setup_.modes.size());
    mode_.Info = &info_;
    mode_.SizeOfInfo = sizeof info_;
    // Done before installation, so the Mode record is already filled in when the protocol becomes
    // visible.
    force_mode(setup_.current);

    handle_ = machine.install_protocol(setup_.handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &instance_.protocol);
    if (setup_.device_path) machine.install_device_path(handle_, display_device_path());
    if (setup_.console_out_device) machine.install_protocol(handle_, EFI_CONSOLE_OUT_DEVICE_GUID, nullptr);
}

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION GraphicsOutput::information(UINT32 mode) const {
    const GopMode& m = setup_.modes.at(mode);
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
    info.Version = 0;
    info.HorizontalResolution = m.width;
    info.VerticalResolution = m.height;
    info.PixelFormat = m.format;
    info.PixelInformation = m.format == PixelBitMask ? m.masks : EFI_PIXEL_BITMASK{};
    info.PixelsPerScanLine = m.pixels_per_line ? m.pixels_per_line : m.width;
    return info;
}

void GraphicsOutput::force_mode(UINT32 mode) {
    const GopMode& m = setup_.modes.at(mode);
    mode_.Mode = mode;
    info_ = information(mode);
    // Base and size stay 0 for non-linear modes or when there is no framebuffer. The clear happens
    // only on backed memory, because a given address need not be backed.
    const bool has_framebuffer = linear(m.format) && framebuffer_ != 0;
    mode_.FrameBufferBase = has_framebuffer ? framebuffer_ : 0;
    mode_.FrameBufferSize = has_framebuffer ? framebuffer_bytes(m) : 0;
    // A mode change clears the screen to black.
    if (has_framebuffer && machine_.is_backed(framebuffer_, mode_.FrameBufferSize))
        std::memset(reinterpret_cast<void*>(framebuffer_), 0, mode_.FrameBufferSize);
}

// Instance begins with the protocol, so the This pointer callers pass is also the Instance's
// address.
GraphicsOutput* GraphicsOutput::from(EFI_GRAPHICS_OUTPUT_PROTOCOL* self) {
    if (!self) return nullptr;
    return reinterpret_cast<Instance*>(self)->model;
}

EFI_STATUS GraphicsOutput::query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 mode, UINTN* size,
                                      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
    SIMFW_ENTER(Service::Gop_QueryMode);
    GraphicsOutput* model = from(self);
    if (!model || !size || !info) return EFI_INVALID_PARAMETER;
    // Logged before the range check, so out-of-range queries also show up in query_mode_calls.
    model->queries_.push_back(mode);
    if (mode >= model->mode_.MaxMode) return EFI_INVALID_PARAMETER;
    const GopMode& m = model->setup_.modes[mode];
    // A configured failure returns before allocating, so the caller has nothing to free.
    if (m.query_status != EFI_SUCCESS) return m.query_status;

    // A pool copy that the caller frees; later mode changes do not alter it.
    auto* record = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(
        pool_allocate(current_state(), EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION)));
    *record = model->information(mode);
    *size = sizeof *record;
    *info = record;
    return EFI_SUCCESS;
}

EFI_STATUS GraphicsOutput::set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 mode) {
    SIMFW_ENTER(Service::Gop_SetMode);
    GraphicsOutput* model = from(self);
    if (!model) return EFI_INVALID_PARAMETER;
    // Logged even when rejected. Out-of-range gives EFI_UNSUPPORTED here, where QueryMode gives
    // EFI_INVALID_PARAMETER.
    model->sets_.push_back(mode);
    if (mode >= model->mode_.MaxMode) return EFI_UNSUPPORTED;
    const GopMode& m = model->setup_.modes[mode];
    if (m.set_status != EFI_SUCCESS) return m.set_status;
    model->force_mode(mode);
    return EFI_SUCCESS;
}

GraphicsOutput& add_graphics_output(Machine& machine, GopSetup setup) {
    return machine.emplace_model<GraphicsOutput>(machine, std::move(setup));
}

GraphicsOutput& add_console_splitter(Machine& machine, std::vector<GopMode> modes) {
    GopSetup setup;
    // With no modes given, a single 800x600 mode is used.
    setup.modes = modes.empty() ? std::vector<GopMode>{{.width = 800, .height = 600, .format = PixelBltOnly}}
                                : std::move(modes);
    // Every mode becomes PixelBltOnly, so the constructor allocates no framebuffer and the Mode
    // record reports base 0.
    for (GopMode& m : setup.modes) m.format = PixelBltOnly;
    setup.device_path = false;
    // The protocol goes onto the system table's existing console handle instead of a new one.
    setup.handle = machine.system_table()->ConsoleOutHandle;
    return add_graphics_output(machine, std::move(setup));
}

GopSetup ramfb_setup() {
    GopSetup setup;
    // These modes keep the default 8-bit BGR format; current 1 selects 800x600.
    setup.modes = {{.width = 640, .height = 480}, {.width = 800, .height = 600}, {.width = 1024, .height = 768}};
    setup.current = 1;
    setup.console_out_device = true;
    return setup;
}

GopMode bitmask_mode(UINT32 width, UINT32 height, UINT32 red, UINT32 green, UINT32 blue, UINT32 reserved) {
    return GopMode{.width = width, .height = height, .format = PixelBitMask, .masks = {red, green, blue, reserved}};
}

}  // namespace simfw
