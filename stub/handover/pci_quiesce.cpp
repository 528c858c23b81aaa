/*
 * Quiets PCI DMA before the kernel takes over. efi_quiesce_pci_bridges gathers every handle with
 * PCI I/O. A first pass disconnects drivers from non-display functions off bus 0, and a second
 * pass clears Bus Master Enable on PCI-to-PCI bridges. Both passes read configuration space
 * through the PCI I/O protocol.
 */
#include "handover/pci_quiesce.h"

#include "firmware/console_log.h"
#include "firmware/system_table.h"

namespace {

constexpr uint32_t PCI_COMMAND = 0x04;
// The class word has the base class in its high byte and the subclass in its low byte, for example
// 0x0604 for a PCI-to-PCI bridge.
constexpr uint32_t PCI_CLASS_WORD = 0x0A;
constexpr uint16_t PCI_COMMAND_BUS_MASTER = 0x0004;
constexpr uint16_t PCI_CLASS_VGA_DISPLAY = 0x0300;
constexpr uint16_t PCI_CLASS_PCI_BRIDGE = 0x0604;

EFI_PCI_IO_PROTOCOL* pci_io_of(EFI_HANDLE handle) {
    EFI_PCI_IO_PROTOCOL* pci = nullptr;
    EFI_STATUS status = firmware_system_table->BootServices->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID,
                                                                            reinterpret_cast<void**>(&pci));
    return EFI_ERROR(status) ? nullptr : pci;
}

bool read_word(EFI_PCI_IO_PROTOCOL* pci, uint32_t offset, uint16_t* value) {
    return !EFI_ERROR(pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, value));
}

void disconnect_if_off_bus0(EFI_HANDLE handle) {
    EFI_PCI_IO_PROTOCOL* pci = pci_io_of(handle);
    if (!pci) return;
    UINTN segment, bus, device, function;
    // Functions on bus 0, or whose location cannot be read, stay connected.
    if (EFI_ERROR(pci->GetLocation(pci, &segment, &bus, &device, &function)) || bus == 0) return;
    uint16_t class_word;
    // A VGA display stays connected so the console keeps working to the end.
    if (!read_word(pci, PCI_CLASS_WORD, &class_word) || class_word == PCI_CLASS_VGA_DISPLAY) return;
    // A failed class read also leaves the function connected; the disconnect's own status is not
    // checked.
    firmware_system_table->BootServices->DisconnectController(handle, nullptr, nullptr);
}

void clear_bridge_bus_master(EFI_HANDLE handle) {
    EFI_PCI_IO_PROTOCOL* pci = pci_io_of(handle);
    if (!pci) return;
    uint16_t class_word, command;
    if (!read_word(pci, PCI_CLASS_WORD, &class_word) || class_word != PCI_CLASS_PCI_BRIDGE) return;
    // Bridges whose bus-master bit is already clear, or whose command cannot be read, are not
    // written.
    if (!read_word(pci, PCI_COMMAND, &command) || !(command & PCI_COMMAND_BUS_MASTER)) return;
    // Clears only bit 2, so a command of 0x0007 becomes 0x0003.
    command &= static_cast<uint16_t>(~PCI_COMMAND_BUS_MASTER);
    if (EFI_ERROR(pci->Pci.Write(pci, EfiPciIoWidthUint16, PCI_COMMAND, 1, &command)))
        efi_log(LOG_ERROR "ERROR: Failed to disable PCI busmastering\n");
}

}  // namespace

void efi_quiesce_pci_bridges() {
    EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
    UINTN size = 0;
    EFI_STATUS status = bs->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, nullptr);
    // A first call with no buffer reports the bytes needed; success or EFI_NOT_FOUND here means
    // there are no PCI handles to handle.
    if (status == EFI_SUCCESS || status == EFI_NOT_FOUND) return;
    if (status != EFI_BUFFER_TOO_SMALL) {
        efi_log(LOG_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
        return;
    }

    EFI_HANDLE* handles = nullptr;
    if (EFI_ERROR(bs->AllocatePool(EfiLoaderData, size, reinterpret_cast<void**>(&handles)))) {
        efi_log(LOG_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
        return;
    }
    if (EFI_ERROR(bs->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, handles))) {
        efi_log(LOG_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
        bs->FreePool(handles);
        return;
    }

    // size comes back from the second call as the bytes actually filled, so count is the number of
    // handles returned.
    const UINTN count = size / sizeof(EFI_HANDLE);
    for (UINTN i = 0; i < count; i++) disconnect_if_off_bus0(handles[i]);
    // Every disconnect finishes before any bridge is touched.
    for (UINTN i = 0; i < count; i++) clear_bridge_bus_master(handles[i]);
    bs->FreePool(handles);
}
