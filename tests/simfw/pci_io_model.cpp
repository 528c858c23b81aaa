/*
 * Models the configuration space of one PCI function behind EFI_PCI_IO_PROTOCOL. The constructor
 * fills a 256-byte header from the setup, points Pci.Read, Pci.Write and GetLocation at static
 * functions, and installs the protocol on a new handle. Each static entry point recovers its
 * PciFunction from the This pointer through the Instance wrapper, checks width, offset and count
 * with check_access, and then returns the setup's configured failure status, if any, before
 * touching config bytes. Writes are logged whole, then applied byte by byte, skipping read-only
 * bytes. disconnected() reads the machine's DisconnectController log.
 */
#include "simfw/pci_io_model.h"

#include <cstring>

#include "simfw/state.h"

namespace simfw {

namespace {

// Bytes a device does not let software change: IDs, revision and class
// code, header type.
bool read_only_config_byte(UINT32 offset) {
    // Example: a 32-bit write at 0x08 changes none of the four bytes in config_, although writes()
    // still records it.
    return offset <= 0x03 || (offset >= 0x08 && offset <= 0x0B) || offset == kPciHeaderType;
}

// Bytes per element of a plain (non-FIFO, non-fill) access, or 0.
UINT32 element_size(EFI_PCI_IO_PROTOCOL_WIDTH width) {
    switch (width) {
        case EfiPciIoWidthUint8: return 1;
        case EfiPciIoWidthUint16: return 2;
        case EfiPciIoWidthUint32: return 4;
        case EfiPciIoWidthUint64: return 8;
        default: return 0;
    }
}

// UEFI: a bad Width or a NULL Buffer is EFI_INVALID_PARAMETER; a range the
// configuration header does not hold is EFI_UNSUPPORTED. Unaligned accesses
// are refused the same way, as PCI configuration cycles cannot do them.
EFI_STATUS check_access(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count, const void* buffer,
                        UINT32& size) {
    // Widths 0 to 3 are the plain sizes. The values up to 11 are the FIFO and fill variants, which
    // element_size maps to 0.
    constexpr UINT32 kWidthMaximum = 12;  // FIFO and fill widths lie below this
    if (static_cast<UINT32>(width) >= kWidthMaximum || !buffer) return EFI_INVALID_PARAMETER;
    size = element_size(width);
    if (size == 0) return EFI_UNSUPPORTED;  // FIFO and fill accesses are not modelled
    // Example: a Uint32 access at 0xFC with count 1 ends exactly at 256 and passes, while count 2
    // ends at 260 and is refused. A Uint32 access at offset 0x02 is refused as unaligned.
    if (offset % size || count > kPciConfigSize || offset + count * size > kPciConfigSize) return EFI_UNSUPPORTED;
    return EFI_SUCCESS;
}

}  // namespace

// The instance_ callbacks and model pointer are set before the protocol is installed, so the
// interface is complete as soon as the handle exists.
PciFunction::PciFunction(Machine& machine, const PciFunctionSetup& setup) : machine_(machine), setup_(setup) {
    instance_.protocol.Pci.Read = pci_read;
    instance_.protocol.Pci.Write = pci_write;
    instance_.protocol.GetLocation = get_location;
    instance_.model = this;

    // Stores little-endian, low byte at offset, as PCI configuration space is laid out.
    auto put16 = [this](UINT32 offset, UINT16 value) {
        config_[offset] = static_cast<uint8_t>(value);
        config_[offset + 1] = static_cast<uint8_t>(value >> 8);
    };
    put16(kPciVendorId, setup.vendor_id);
    put16(kPciVendorId + 2, setup.device_id);
    put16(kPciCommand, setup.command);
    put16(kPciClassWord, setup.class_word);
    // A PCI-bridge class word gets header type 1; every other class gets type 0.
    config_[kPciHeaderType] = setup.class_word == kPciClassPciBridge ? 0x01 : 0x00;
    // A null handle makes install_protocol create a new handle, so each function gets its own
    // handle in the order functions are added.
    handle_ = machine.install_protocol(nullptr, EFI_PCI_IO_PROTOCOL_GUID, &instance_.protocol);
}

UINT16 PciFunction::config16(UINT32 offset) const {
    // Reads a little-endian 16-bit value. offset must be at most 254 so that offset + 1 stays
    // inside the array.
    return static_cast<UINT16>(config_[offset] | config_[offset + 1] << 8);
}

// Any recorded DisconnectController call whose controller is this handle counts, whatever its
// driver and child arguments. disconnect_controller records only calls that succeed.
bool PciFunction::disconnected() const {
    for (const DisconnectCall& call : machine_.disconnect_calls())
        if (call.controller == handle_) return true;
    return false;
}

PciFunction* PciFunction::from(EFI_PCI_IO_PROTOCOL* self) {
    // The cast works because protocol is Instance's first member, so the This pointer equals the
    // Instance's address. It holds only for protocols built by this class.
    return self ? reinterpret_cast<Instance*>(self)->model : nullptr;
}

EFI_STATUS PciFunction::pci_read(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                 UINTN count, void* buffer) {
    SIMFW_ENTER(Service::PciIo_PciRead);
    PciFunction* model = from(self);
    if (!model) return EFI_INVALID_PARAMETER;
    UINT32 size = 0;
    // Argument checks run before the configured failure, so a bad width or offset still returns
    // its own status.
    if (EFI_STATUS status = check_access(width, offset, count, buffer, size); status != EFI_SUCCESS) return status;
    const PciFunctionSetup& setup = model->setup_;
    const UINT32 end = offset + static_cast<UINT32>(count) * size;
    // Example: with read_fault_offset 0x04, a Uint16 read at 0x04 with count 2 covers [0x04,0x08)
    // and fails, while the same read at 0x00 covers [0x00,0x04) and succeeds.
    if (setup.read_status != EFI_SUCCESS &&
        (setup.read_fault_offset == ~0u || (setup.read_fault_offset >= offset && setup.read_fault_offset < end)))
        return setup.read_status;
    std::memcpy(buffer, model->config_.data() + offset, end - offset);
    return EFI_SUCCESS;
}

EFI_STATUS PciFunction::pci_write(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                  UINTN count, void* buffer) {
    SIMFW_ENTER(Service::PciIo_PciWrite);
    PciFunction* model = from(self);
    if (!model) return EFI_INVALID_PARAMETER;
    UINT32 size = 0;
    if (EFI_STATUS status = check_access(width, offset, count, buffer, size); status != EFI_SUCCESS) return status;
    // A configured write failure returns before logging, so writes_ and config_ both stay
    // unchanged.
    if (model->setup_.write_status != EFI_SUCCESS) return model->setup_.write_status;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    const UINT32 length = static_cast<UINT32>(count) * size;
    // The log keeps every byte the caller sent, including those aimed at read-only offsets.
    model->writes_.push_back({width, offset, std::vector<uint8_t>(bytes, bytes + length)});
    for (UINT32 i = 0; i < length; i++)
        if (!read_only_config_byte(offset + i)) model->config_[offset + i] = bytes[i];
    return EFI_SUCCESS;
}

EFI_STATUS PciFunction::get_location(EFI_PCI_IO_PROTOCOL* self, UINTN* segment, UINTN* bus, UINTN* device,
                                     UINTN* function) {
    SIMFW_ENTER(Service::PciIo_GetLocation);
    PciFunction* model = from(self);
    if (!model || !segment || !bus || !device || !function) return EFI_INVALID_PARAMETER;
    // The per-function location failure is checked only after the null-argument checks pass.
    if (model->setup_.location_status != EFI_SUCCESS) return model->setup_.location_status;
    *segment = model->setup_.segment;
    *bus = model->setup_.bus;
    *device = model->setup_.device;
    *function = model->setup_.function;
    return EFI_SUCCESS;
}

PciFunction& add_pci_function(Machine& machine, const PciFunctionSetup& setup) {
    // The machine owns the function, so the returned reference lives as long as the machine.
    return machine.emplace_model<PciFunction>(machine, setup);
}

}  // namespace simfw
