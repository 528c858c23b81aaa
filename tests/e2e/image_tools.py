"""Variants of a boot image that the end-to-end cases make for themselves:
signed with Debian's Secure Boot test key, or with a payload that cannot be
decompressed."""

import os
import struct
import subprocess

SNAKEOIL_KEY = "/usr/share/qemu-efi-aarch64/PkKek-1-snakeoil.key"
SNAKEOIL_CERT = "/usr/share/qemu-efi-aarch64/PkKek-1-snakeoil.pem"
SNAKEOIL_PASSWORD = "snakeoil"

# The leading header's payload fields.
PAYLOAD_OFFSET_FIELD = 0x08
GZIP_HEADER_BYTES = 10


def signed_copy(image: str, directory: str) -> str:
    """The image signed with the key that the snakeoil firmware trusts."""
    key = os.path.join(directory, "snakeoil-key.pem")
    signed = os.path.join(directory, "signed.efi")
    # sbsign cannot read the encrypted key itself.
    subprocess.run(["openssl", "rsa", "-passin", f"pass:{SNAKEOIL_PASSWORD}", "-in", SNAKEOIL_KEY, "-out", key],
                   check=True, capture_output=True)
    subprocess.run(["sbsign", "--key", key, "--cert", SNAKEOIL_CERT, "--output", signed, image],
                   check=True, capture_output=True)
    return signed


def payload_offset(image_bytes: bytes) -> int:
    (offset,) = struct.unpack_from("<I", image_bytes, PAYLOAD_OFFSET_FIELD)
    return offset


def corrupted_payload_copy(image: str, directory: str) -> str:
    """The image with the first DEFLATE block's type set to the reserved
    value 3: the gzip header stays valid and the decoder fails at once."""
    with open(image, "rb") as f:
        data = bytearray(f.read())
    first_block = payload_offset(data) + GZIP_HEADER_BYTES
    data[first_block] |= 0x06  # BTYPE, bits 1-2
    corrupted = os.path.join(directory, "corrupted.efi")
    with open(corrupted, "wb") as f:
        f.write(data)
    return corrupted
