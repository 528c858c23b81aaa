"""What the build hands the end-to-end tests, through the environment that
ctest sets (tests/e2e/CMakeLists.txt)."""

import os


def probe_image() -> str:
    """The boot image whose payload is the probe kernel."""
    return os.environ["HALVO_E2E_PROBE_IMAGE"]


def probe_kernel() -> str:
    """The probe kernel's flat image, bootable bare by QEMU."""
    return os.environ["HALVO_E2E_PROBE_KERNEL"]


def probe_image_bytes() -> bytes:
    """The probe boot image's bytes, for copying onto a disk."""
    with open(probe_image(), "rb") as f:
        return f.read()
