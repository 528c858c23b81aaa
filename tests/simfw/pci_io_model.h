// EFI_PCI_IO_PROTOCOL of one PCI function: its location, a 256-byte
// configuration header and the configuration accessors Pci.Read and
// Pci.Write; the other members are not modelled (null).
//
// Functions belong to the machine and are installed on a handle of their own
// in the order they are added:
//     simfw::PciFunction& nic = simfw::add_pci_function(machine, {.bus = 2, .class_word = 0x0200});
//     ... efi_quiesce_pci_bridges() ...
//     EXPECT_TRUE(nic.disconnected());
//     EXPECT_EQ(nic.command(), 0x0007);
// Faults: machine-wide with machine.fail_nth(Service::PciIo_PciWrite, ...),
// or for one function through its PciFunctionSetup statuses.
#pragma once

#include <array>
#include <vector>

#include "simfw/machine.h"

namespace simfw {

// PCI configuration header offsets the model gives meaning to.
constexpr UINT32 kPciVendorId = 0x00;
constexpr UINT32 kPciCommand = 0x04;
constexpr UINT32 kPciClassWord = 0x0A;  // sub-class (low byte), base class (high byte)
constexpr UINT32 kPciHeaderType = 0x0E;
constexpr UINT32 kPciConfigSize = 256;

constexpr UINT16 kPciCommandBusMaster = 0x0004;
constexpr UINT16 kPciClassNetwork = 0x0200;
constexpr UINT16 kPciClassVga = 0x0300;
constexpr UINT16 kPciClassOtherDisplay = 0x0380;
constexpr UINT16 kPciClassHostBridge = 0x0600;
constexpr UINT16 kPciClassPciBridge = 0x0604;

struct PciFunctionSetup {
    UINTN segment = 0;
    UINTN bus = 0;
    UINTN device = 0;
    UINTN function = 0;
    UINT16 class_word = kPciClassNetwork;
    UINT16 command = 0x0007;  // I/O, memory and bus-master enabled, as firmware leaves a used device
    UINT16 vendor_id = 0x1b36;
    UINT16 device_id = 0x0001;
    // Faults of this function alone (EFI_SUCCESS: none). read_status only
    // hits reads that touch read_fault_offset (any offset when it is all ones).
    EFI_STATUS location_status = EFI_SUCCESS;
    EFI_STATUS read_status = EFI_SUCCESS;
    UINT32 read_fault_offset = ~0u;
    EFI_STATUS write_status = EFI_SUCCESS;
};

// One configuration write carried out, as the device saw it.
struct PciConfigWrite {
    EFI_PCI_IO_PROTOCOL_WIDTH width;
    UINT32 offset;
    std::vector<uint8_t> bytes;
};

class PciFunction {
public:
    PciFunction(Machine& machine, const PciFunctionSetup& setup);
    PciFunction(const PciFunction&) = delete;
    PciFunction& operator=(const PciFunction&) = delete;

    EFI_HANDLE handle() const { return handle_; }
    EFI_PCI_IO_PROTOCOL* protocol() { return &instance_.protocol; }
    const PciFunctionSetup& setup() const { return setup_; }

    UINT16 command() const { return config16(kPciCommand); }
    bool bus_master() const { return command() & kPciCommandBusMaster; }
    UINT16 config16(UINT32 offset) const;
    const std::vector<PciConfigWrite>& writes() const { return writes_; }
    // Whether DisconnectController was called for this function's handle.
    bool disconnected() const;

private:
    struct Instance {
        EFI_PCI_IO_PROTOCOL protocol;  // first: This points here
        PciFunction* model;
    };
    static PciFunction* from(EFI_PCI_IO_PROTOCOL* self);
    static EFI_STATUS EFIAPI pci_read(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                      UINTN count, void* buffer);
    static EFI_STATUS EFIAPI pci_write(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                       UINTN count, void* buffer);
    static EFI_STATUS EFIAPI get_location(EFI_PCI_IO_PROTOCOL* self, UINTN* segment, UINTN* bus, UINTN* device,
                                          UINTN* function);

    Machine& machine_;
    PciFunctionSetup setup_;
    Instance instance_{};
    EFI_HANDLE handle_ = nullptr;
    std::array<uint8_t, kPciConfigSize> config_{};
    std::vector<PciConfigWrite> writes_;
};

// Adds a function owned by the machine, on a new handle.
PciFunction& add_pci_function(Machine& machine, const PciFunctionSetup& setup);

}  // namespace simfw
