// The PCI function model behaves as a device's configuration header does,
// so the quiescing tests can trust what it reports.
#include <gtest/gtest.h>

#include "simfw/machine.h"
#include "simfw/pci_io_model.h"

namespace {

// A bridge at segment 1, bus 3, device 4, function 5; the PCI I/O interface found on its handle
// must be the function's own protocol.
TEST(PciIoModel, ConfigurationHeaderAccess) {
    simfw::Machine m;
    simfw::PciFunctionSetup setup;
    setup.segment = 1;
    setup.bus = 3;
    setup.device = 4;
    setup.function = 5;
    setup.class_word = simfw::kPciClassPciBridge;
    simfw::PciFunction& f = simfw::add_pci_function(m, setup);
    EFI_PCI_IO_PROTOCOL* io = static_cast<EFI_PCI_IO_PROTOCOL*>(m.protocol(f.handle(), EFI_PCI_IO_PROTOCOL_GUID));
    ASSERT_EQ(io, f.protocol());

    UINTN s = 0, b = 0, d = 0, fn = 0;
    ASSERT_EQ(io->GetLocation(io, &s, &b, &d, &fn), EFI_SUCCESS);
    EXPECT_EQ(s, 1u);
    EXPECT_EQ(b, 3u);
    EXPECT_EQ(d, 4u);
    EXPECT_EQ(fn, 5u);
    // GetLocation refuses a null output pointer with EFI_INVALID_PARAMETER.
    EXPECT_EQ(io->GetLocation(io, &s, nullptr, &d, &fn), EFI_INVALID_PARAMETER);

    UINT16 word = 0;
    // The word at 0x0A holds subclass and base class; a 32-bit read at 0x08 returns it in the
    // upper half, above revision ID and programming interface.
    ASSERT_EQ(io->Pci.Read(io, EfiPciIoWidthUint16, 0x0A, 1, &word), EFI_SUCCESS);
    EXPECT_EQ(word, 0x0604);
    UINT32 dword = 0;
    ASSERT_EQ(io->Pci.Read(io, EfiPciIoWidthUint32, 0x08, 1, &dword), EFI_SUCCESS);
    EXPECT_EQ(dword >> 16, 0x0604u);
    UINT8 header = 0;
    ASSERT_EQ(io->Pci.Read(io, EfiPciIoWidthUint8, 0x0E, 1, &header), EFI_SUCCESS);
    EXPECT_EQ(header, 0x01) << "a bridge has a type 1 header";

    // The class code is read-only; the command register is not.
    word = 0x0200;
    // The class-code write returns EFI_SUCCESS yet leaves the value, while the command register
    // takes 0x0003; with bit 2 clear the function is no bus master, and both writes are logged.
    ASSERT_EQ(io->Pci.Write(io, EfiPciIoWidthUint16, 0x0A, 1, &word), EFI_SUCCESS);
    EXPECT_EQ(f.config16(0x0A), 0x0604);
    word = 0x0003;
    ASSERT_EQ(io->Pci.Write(io, EfiPciIoWidthUint16, 0x04, 1, &word), EFI_SUCCESS);
    EXPECT_EQ(f.command(), 0x0003);
    EXPECT_FALSE(f.bus_master());
    EXPECT_EQ(f.writes().size(), 2u);

    // 0x05 is not 2-byte aligned; two words from 0xFE would run past the 256-byte header.
    EXPECT_EQ(io->Pci.Read(io, EfiPciIoWidthUint16, 0x05, 1, &word), EFI_UNSUPPORTED) << "unaligned";
    EXPECT_EQ(io->Pci.Read(io, EfiPciIoWidthUint16, 0xFE, 2, &word), EFI_UNSUPPORTED) << "past the header";
    EXPECT_EQ(io->Pci.Read(io, EfiPciIoWidthUint16, 0x04, 1, nullptr), EFI_INVALID_PARAMETER);
    // Width 12 is refused as out of range.
    EXPECT_EQ(io->Pci.Write(io, static_cast<EFI_PCI_IO_PROTOCOL_WIDTH>(12), 0x04, 1, &word), EFI_INVALID_PARAMETER);
}

TEST(PciIoModel, DisconnectionIsRecordedPerHandle) {
    simfw::Machine m;
    simfw::PciFunction& a = simfw::add_pci_function(m, {});
    simfw::PciFunction& b = simfw::add_pci_function(m, {});
    // Disconnection is recorded only on b's handle.
    ASSERT_EQ(m.boot_services()->DisconnectController(b.handle(), nullptr, nullptr), EFI_SUCCESS);
    EXPECT_FALSE(a.disconnected());
    EXPECT_TRUE(b.disconnected());
    int not_a_handle = 0;
    // A pointer that is no handle is refused and not recorded, so the call list holds b's call
    // alone.
    EXPECT_EQ(m.boot_services()->DisconnectController(&not_a_handle, nullptr, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(m.disconnect_calls().size(), 1u);
}

}  // namespace
