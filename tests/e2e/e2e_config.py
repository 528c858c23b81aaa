"""What the build hands the end-to-end tests, through the environment that
ctest sets (tests/e2e/CMakeLists.txt)."""

import os
import unittest


def probe_image() -> str:
    """The boot image whose payload is the probe kernel."""
    return os.environ["HALVO_E2E_PROBE_IMAGE"]


def probe_kernel() -> str:
    """The probe kernel's flat image, bootable bare by QEMU."""
    return os.environ["HALVO_E2E_PROBE_KERNEL"]


def handover_built() -> bool:
    return os.environ.get("HALVO_E2E_HANDOVER", "0") not in ("", "0", "OFF", "off")


def needs_handover(test):
    """For cases that need the probe's report: the stub must branch into it."""
    return unittest.skipUnless(
        handover_built(),
        "the stub does not hand over to the kernel yet; configure with -DHALVO_E2E_HANDOVER=ON once it does")(test)
