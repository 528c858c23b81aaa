"""FAT disk images for boots from the firmware's own boot manager or shell.

    disk = make_disk(directory, {"halvo.efi": image_bytes, "boot/a.img": b"..."},
                     startup_nsh="fs0:\\halvo.efi console=ttyAMA0\\nreset -s\\n")
    disk.path         # the raw image, inside directory
    disk.slot         # the PCI slot the boot attaches it at (BootOptions.disks)
    disk.volume_path  # "PciRoot(0x0)/Pci(0x5,0x0)/HD(1,MBR,0x12345678,0x800,0x1F800)"

By default the image holds an MBR with the given disk signature and one FAT
partition from LBA 2048 to the end; mbr_signature=None puts the FAT file
system on the whole image instead (its volume path is then the PCI node
alone). The volume path is the text the firmware shows for the volume's
device path, computed from the layout and the slot. startup.nsh, when given,
goes into the root directory with CR LF line ends; the shell runs it from
the first file system (fs0), so give it to the disk at the lowest slot.
Directories in the file names are made as needed. Paths use "/" here; the
firmware's own text uses "\\".
"""

import os
import struct
import subprocess
from dataclasses import dataclass

SECTOR = 512
PARTITION_START_LBA = 2048  # 1 MiB, where partitioning tools put the first partition
DEFAULT_SIGNATURE = 0x12345678
DEFAULT_SLOT = 5

# MBR partition types by FAT width (LBA-addressed forms).
_PARTITION_TYPE = {"FAT12": 0x01, "FAT16": 0x0E, "FAT32": 0x0C}
# "No CHS address": the firmware reads the LBA fields.
_CHS_NONE = b"\xfe\xff\xff"


@dataclass
class Disk:
    path: str
    slot: int
    volume_path: str
    mbr_signature: int = None  # None: FAT on the whole image

    def file_path(self, name: str) -> str:
        """The device-path text of a file on the volume: the volume's, then
        the file path node ("\\boot\\a.img")."""
        return self.volume_path + "/\\" + name.replace("/", "\\").lstrip("\\")


def pci_node(slot: int) -> str:
    return f"PciRoot(0x0)/Pci(0x{slot:X},0x0)"


def volume_path(slot: int, size_bytes: int, mbr_signature: int = None) -> str:
    """The firmware's text for the volume on such an image at such a slot."""
    if mbr_signature is None:
        return pci_node(slot)
    sectors = size_bytes // SECTOR - PARTITION_START_LBA
    return f"{pci_node(slot)}/HD(1,MBR,0x{mbr_signature:08X},0x{PARTITION_START_LBA:X},0x{sectors:X})"


def _mbr(signature: int, start_lba: int, sectors: int, partition_type: int) -> bytes:
    sector = bytearray(SECTOR)
    struct.pack_into("<I", sector, 0x1B8, signature)
    entry = bytes([0x00]) + _CHS_NONE + bytes([partition_type]) + _CHS_NONE + struct.pack("<II", start_lba, sectors)
    sector[0x1BE:0x1BE + 16] = entry
    sector[510:512] = b"\x55\xaa"
    return bytes(sector)


def _fat_width(boot_sector: bytes) -> str:
    for offset in (0x52, 0x36):  # FAT32's file-system type field, then FAT12/16's
        name = boot_sector[offset:offset + 8].decode("ascii", "replace").strip()
        if name in _PARTITION_TYPE:
            return name
    raise ValueError("mkfs.vfat wrote no FAT type we know")


def _run(command):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    result = subprocess.run(command, capture_output=True, text=True, env=env)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed: {result.stdout}{result.stderr}")


def make_disk(directory: str, files: dict, startup_nsh: str = None, *, name: str = "disk.img",
              size_mib: int = 64, mbr_signature=DEFAULT_SIGNATURE, slot: int = DEFAULT_SLOT,
              volume_id: int = 0x1A2B3C4D) -> Disk:
    """Writes directory/name: a FAT volume holding files ({path: bytes}) and
    startup.nsh (text, "\\n" or "\\r\\n" lines, written with CR LF)."""
    path = os.path.join(directory, name)
    size = size_mib * 1024 * 1024
    with open(path, "wb") as f:
        f.truncate(size)

    offset = PARTITION_START_LBA * SECTOR if mbr_signature is not None else 0
    fat_kib = (size - offset) // 1024
    mkfs = ["mkfs.vfat", "-i", f"{volume_id:08X}", "-n", "HALVO"]
    if offset:
        mkfs += ["--offset", str(PARTITION_START_LBA), "-h", str(PARTITION_START_LBA)]
    _run(mkfs + [path, str(fat_kib)])

    if mbr_signature is not None:
        with open(path, "r+b") as f:
            f.seek(offset)
            width = _fat_width(f.read(SECTOR))
            f.seek(0)
            f.write(_mbr(mbr_signature, PARTITION_START_LBA, size // SECTOR - PARTITION_START_LBA,
                         _PARTITION_TYPE[width]))

    contents = dict(files)
    if startup_nsh is not None:
        contents["startup.nsh"] = startup_nsh.replace("\r\n", "\n").replace("\n", "\r\n").encode()
    target = f"{path}@@{offset}"
    made = set()
    staging = os.path.join(directory, f".{name}.file")
    for volume_name, data in contents.items():
        parts = volume_name.strip("/").split("/")
        for depth in range(1, len(parts)):
            folder = "/".join(parts[:depth])
            if folder not in made:
                _run(["mmd", "-i", target, "::/" + folder])
                made.add(folder)
        with open(staging, "wb") as f:
            f.write(data)
        _run(["mcopy", "-i", target, "-o", staging, "::/" + "/".join(parts)])
    if os.path.exists(staging):
        os.remove(staging)

    return Disk(path=path, slot=slot, volume_path=volume_path(slot, size, mbr_signature), mbr_signature=mbr_signature)
