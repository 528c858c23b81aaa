"""A hand-made hand-over for testing the probe kernel without the stub.

QEMU starts the probe as a bare kernel with a device tree of ours (-dtb) in
x0, and loads the records that the tree points at into guest memory
(-device loader): an EFI system table with configuration tables and a
published memory map with its descriptors, laid out as the stub leaves them.
Knobs break one thing at a time, so that a test can see the probe's check
for it fire.
"""

import os
import struct
import subprocess
import uuid
from dataclasses import dataclass

MEMORY_MAP_TABLE_GUID = "800f683f-d08b-423a-a293-965c3c6fe2b4"
SOME_OTHER_TABLE_GUID = "f2fd1544-9794-4a2c-992e-e5bbcf20e394"

# Guest-physical layout (QEMU "virt", 1 GiB of RAM from 0x40000000; QEMU
# puts a bare kernel near the start of RAM and its device tree at 128 MiB).
TABLES_BASE = 0x46000000
RECORD = TABLES_BASE  # the published memory map: 40-byte header, then descriptors
SYSTEM_TABLE = TABLES_BASE + 0x10000  # inside the runtime data region
CONFIG_TABLES = SYSTEM_TABLE + 0x100
TABLES_BYTES = 0x30000
RUNTIME_VIRTUAL_BASE = 0x20000000
DESCRIPTOR_SIZE = 48  # more than EFI_MEMORY_DESCRIPTOR's 40, as on real firmware

EFI_LOADER_CODE, EFI_LOADER_DATA = 1, 2
EFI_RUNTIME_CODE, EFI_RUNTIME_DATA = 5, 6
EFI_CONVENTIONAL, EFI_ACPI_RECLAIM = 7, 9
EFI_MEMORY_WB = 0x8
EFI_MEMORY_RUNTIME = 1 << 63
SYSTEM_TABLE_SIGNATURE = 0x5453595320494249  # "IBI SYST"


@dataclass
class FakeHandover:
    # What became of the runtime regions' VirtualStart: "remapped" (the
    # runtime virtual range), "identity" (no virtual map) or "invalid".
    runtime_virtual: str = "remapped"
    # Faults, one per check of the probe.
    chosen_desc_size: int = DESCRIPTOR_SIZE  # what /chosen claims the stride is
    placeholders_left: bool = False  # /chosen still holds the all-ones placeholders
    table_elsewhere: bool = False  # the configuration table names another record
    image_memory_type: int = EFI_LOADER_CODE  # the type of the memory the kernel lies in
    system_table_signature: int = SYSTEM_TABLE_SIGNATURE
    reservation: bool = False  # a memory-reservation entry left in the tree
    secure_boot_mode: int = 2

    def _virtual(self, physical, virtual):
        return {"remapped": virtual, "identity": physical, "invalid": (1 << 64) - 1}[self.runtime_virtual]

    def descriptors(self):
        """(type, physical, virtual, pages, attribute) in map order."""
        top = 0x80000000
        return [
            (self.image_memory_type, 0x40000000, 0, 0x4000, EFI_MEMORY_WB),  # the bare kernel lies here
            (EFI_CONVENTIONAL, 0x44000000, 0, 0x2000, EFI_MEMORY_WB),
            (EFI_ACPI_RECLAIM, RECORD, 0, 0x10, EFI_MEMORY_WB),
            (EFI_RUNTIME_DATA, SYSTEM_TABLE, self._virtual(SYSTEM_TABLE, RUNTIME_VIRTUAL_BASE), 0x10,
             EFI_MEMORY_WB | EFI_MEMORY_RUNTIME),
            (EFI_RUNTIME_CODE, TABLES_BASE + 0x20000, self._virtual(TABLES_BASE + 0x20000, RUNTIME_VIRTUAL_BASE + 0x10000),
             0x10, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME),
            (EFI_LOADER_DATA, TABLES_BASE + 0x30000, 0, (top - TABLES_BASE - 0x30000) // 4096, EFI_MEMORY_WB),
        ]

    def config_tables_pointer(self):
        # The firmware switches its own pointer to the virtual address when
        # the switch to virtual addressing happened.
        if self.runtime_virtual == "remapped":
            return CONFIG_TABLES - SYSTEM_TABLE + RUNTIME_VIRTUAL_BASE
        return CONFIG_TABLES

    def tables_blob(self) -> bytes:
        blob = bytearray(TABLES_BYTES)
        descriptors = self.descriptors()
        map_size = len(descriptors) * DESCRIPTOR_SIZE
        struct.pack_into("<QQIIQQ", blob, 0, map_size, DESCRIPTOR_SIZE, 1, 0, 0x1234,
                         map_size + 32 * DESCRIPTOR_SIZE)
        for i, (kind, physical, virtual, pages, attribute) in enumerate(descriptors):
            struct.pack_into("<IIQQQQ", blob, 40 + i * DESCRIPTOR_SIZE, kind, 0, physical, virtual, pages, attribute)

        tables = [(MEMORY_MAP_TABLE_GUID, RECORD + (0x100 if self.table_elsewhere else 0)),
                  (SOME_OTHER_TABLE_GUID, 0x7f000000)]
        system = SYSTEM_TABLE - TABLES_BASE
        struct.pack_into("<QIIII", blob, system, self.system_table_signature, 0x20046, 120, 0, 0)
        struct.pack_into("<QQQ", blob, system + 0x58, 0, 0, len(tables))  # runtime, boot services, count
        struct.pack_into("<Q", blob, system + 0x70, self.config_tables_pointer())
        for i, (guid, address) in enumerate(tables):
            offset = CONFIG_TABLES - TABLES_BASE + i * 24
            blob[offset:offset + 16] = uuid.UUID(guid).bytes_le
            struct.pack_into("<Q", blob, offset + 16, address)
        return bytes(blob)

    def devicetree_source(self) -> str:
        map_size = len(self.descriptors()) * DESCRIPTOR_SIZE
        start, size, desc_size, desc_ver = RECORD + 40, map_size, self.chosen_desc_size, 1
        if self.placeholders_left:
            start, size, desc_size, desc_ver = (1 << 64) - 1, 0xffffffff, 0xffffffff, 0xffffffff
        reservation = "/memreserve/ 0x7e000000 0x10000;\n" if self.reservation else ""
        return f"""/dts-v1/;
{reservation}/ {{
    #address-cells = <2>;
    #size-cells = <2>;
    memory@40000000 {{
        device_type = "memory";
        reg = <0x0 0x40000000 0x0 0x40000000>;
    }};
    firmware-node@1000 {{
        reg = <0x0 0x1000 0x0 0x1000>;
    }};
    chosen {{
        halvo,uefi-system-table = /bits/ 64 <{SYSTEM_TABLE:#x}>;
        halvo,uefi-mmap-start = /bits/ 64 <{start:#x}>;
        halvo,uefi-mmap-size = <{size:#x}>;
        halvo,uefi-mmap-desc-size = <{desc_size:#x}>;
        halvo,uefi-mmap-desc-ver = <{desc_ver:#x}>;
        secure-boot-mode = <{self.secure_boot_mode}>;
    }};
}};
"""

    def qemu_args(self, directory: str) -> list:
        """Writes the tree and the records into directory; QEMU's options for them."""
        source = os.path.join(directory, "handover.dts")
        tree = os.path.join(directory, "handover.dtb")
        tables = os.path.join(directory, "tables.bin")
        with open(source, "w") as f:
            f.write(self.devicetree_source())
        subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", tree, source], check=True)
        with open(tables, "wb") as f:
            f.write(self.tables_blob())
        return ["-dtb", tree, "-device", f"loader,file={tables},addr={TABLES_BASE:#x},force-raw=on"]
