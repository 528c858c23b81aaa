// EFI_PCI_IO_PROTOCOL: only the members the stub calls are typed.
#pragma once

#include "efi_base.h"

// The width of each element read or written through Pci.Read and Pci.Write.
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
    EfiPciIoWidthUint8 = 0,
    EfiPciIoWidthUint16 = 1,
    EfiPciIoWidthUint32 = 2,
    EfiPciIoWidthUint64 = 3,
};

struct EFI_PCI_IO_PROTOCOL;

// One signature shared by Pci.Read and Pci.Write: Count elements of Width at configuration-space
// Offset, copied through Buffer.
typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_CONFIG)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT32 Offset, UINTN Count, void* Buffer);

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
    EFI_PCI_IO_PROTOCOL_CONFIG Read;
    EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

// Each access pair is two untyped 8-byte pointers. After PollMem, PollIo, Mem and Io this places
// Pci at 0x30.
struct EFI_PCI_IO_PROTOCOL_ACCESS {
    void* Read;
    void* Write;
};

struct EFI_PCI_IO_PROTOCOL {
    void* PollMem;
    void* PollIo;
    EFI_PCI_IO_PROTOCOL_ACCESS Mem;
    EFI_PCI_IO_PROTOCOL_ACCESS Io;
    EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
    void* CopyMem;
    void* Map;
    void* Unmap;
    void* AllocateBuffer;
    void* FreeBuffer;
    void* Flush;
    // Six untyped slots after Pci (0x40 to 0x68) put GetLocation at 0x70.
    EFI_STATUS(EFIAPI* GetLocation)(EFI_PCI_IO_PROTOCOL* This, UINTN* SegmentNumber, UINTN* BusNumber,
                                    UINTN* DeviceNumber, UINTN* FunctionNumber);
    void* Attributes;
    void* GetBarAttributes;
    void* SetBarAttributes;
    UINT64 RomSize;
    void* RomImage;
};
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci.Read) == 0x30);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci.Write) == 0x38);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 0x70);
// Three more pointers, RomSize and RomImage end the table at 0xA0.
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 0xA0);
