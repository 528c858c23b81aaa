#!/usr/bin/env python3
"""Boots a boot image in QEMU under Debian's AAVMF firmware and collects the
serial log and the probe kernel's report.

Every boot runs under a time-out, with a fresh copy of the firmware's
variable store, and ends as soon as its outcome is known: the probe powered
the machine off, the firmware went on to its next boot option (the image
returned or was refused), or the firmware crashed.

As a program: qemu_boot.py IMAGE [--append TEXT] [--acpi-off] [--rng] ...
shows the serial output as it comes and ends with the probe's verdict.
"""

import argparse
import os
import re
import selectors
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from probe_report import parse_report  # noqa: E402

AAVMF_DIR = "/usr/share/AAVMF"
FIRMWARE = {
    # secure boot -> (code, variable-store template)
    False: ("AAVMF_CODE.fd", "AAVMF_VARS.fd"),
    # Debian's test keys enrolled, Secure Boot enforced.
    True: ("AAVMF_CODE.snakeoil.fd", "AAVMF_VARS.snakeoil.fd"),
}

_ANSI = re.compile(r"\x1b(\[[0-9;=?]*[A-Za-z]|[()][0-9A-Za-z]|[@-Z\\-_])")
# The firmware prints its boot manager's lines only after the image given
# with -kernel has been tried: the image returned, or it was refused. Its
# next option follows at once (or the news that there is none). What that
# option does then (the EFI shell crashes after any -kernel image returned,
# even one that does nothing) is no concern of the image's.
_FIRMWARE_MOVED_ON = re.compile(r"^BdsDxe: ", re.M)
_FIRMWARE_NEXT_OPTION = re.compile(r"(BdsDxe: failed to start Boot|BdsDxe: No bootable option|UEFI Interactive Shell).*\n")
# The firmware's exception handler: the stub (or the kernel, before it has
# its own vectors) crashed.
_EXCEPTION = re.compile(r"Synchronous Exception")
_PROBE_ENDED = re.compile(r"^PROBE END .*\n", re.M)

SETTLE_SECONDS = 15


def clean_log(raw: bytes) -> str:
    """The serial log as text: escape sequences and carriage returns gone."""
    text = raw.decode("utf-8", "replace")
    return _ANSI.sub("", text).replace("\r", "")


@dataclass
class BootOptions:
    image: str
    append: str = None  # the kernel command line (-append); None: no option at all
    acpi: bool = True  # False: "-M virt,acpi=off", the firmware then offers its device tree
    rng: bool = False  # "-device virtio-rng-pci": the firmware offers EFI_RNG_PROTOCOL
    secure_boot: bool = False  # Debian's snakeoil firmware with Secure Boot enforced
    initrd: str = None
    extra_args: list = field(default_factory=list)
    timeout: float = 60.0
    memory: str = "1G"
    # False: no firmware at all; QEMU starts the image itself as a bare
    # kernel, with its own device tree (or -dtb) in x0.
    uefi: bool = True


@dataclass
class BootResult:
    log: str  # cleaned serial log
    # "powered-off" (the probe's report ended and QEMU exited 0),
    # "firmware-continued" (the image returned or was refused),
    # "firmware-crashed" (an exception ended up in the firmware's handler),
    # "timeout" or "exited" (QEMU ended otherwise)
    outcome: str
    exit_status: int  # QEMU's, or None when the harness stopped it
    seconds: float
    report: object = None  # ProbeReport, or None when the probe never started
    probe_started_seconds: float = None  # from QEMU's start to "PROBE BEGIN"
    text_with_cr: str = ""  # the serial log with escapes gone but carriage returns kept

    @property
    def image_log(self):
        """The log up to the firmware's return to its boot manager."""
        moved_on = _FIRMWARE_MOVED_ON.search(self.log)
        return self.log[:moved_on.start()] if moved_on else self.log

    def describe(self):
        return f"outcome {self.outcome} after {self.seconds:.1f} s; serial log:\n{self.log}"


def qemu_command(options: BootOptions, vars_copy: str) -> list:
    code, _ = FIRMWARE[options.secure_boot]
    machine = "virt" if options.acpi else "virt,acpi=off"
    command = [
        "qemu-system-aarch64", "-M", machine, "-cpu", "cortex-a57", "-m", options.memory,
        "-nographic", "-no-reboot",
        # No NIC: the default one wants a ROM that is not installed, and one
        # without a ROM sends the firmware into minutes of network boot.
        "-nic", "none",
    ]
    if options.uefi:
        command += [
            # No hidden boot-menu wait.
            "-boot", "menu=on,splash-time=0",
            "-drive", f"if=pflash,format=raw,unit=0,file={os.path.join(AAVMF_DIR, code)},readonly=on",
            "-drive", f"if=pflash,format=raw,unit=1,file={vars_copy}",
        ]
    command += ["-kernel", options.image]
    if options.append is not None:
        command += ["-append", options.append]
    if options.rng:
        command += ["-device", "virtio-rng-pci"]
    if options.initrd:
        command += ["-initrd", options.initrd]
    return command + list(options.extra_args)


def _outcome_so_far(text: str, moved_on_at: float, now: float):
    if "PROBE BEGIN" in text:
        return None  # the probe powers off by itself; wait for QEMU to exit
    if moved_on_at is None:
        return "firmware-crashed" if _EXCEPTION.search(text) else None
    if _FIRMWARE_NEXT_OPTION.search(text) or now - moved_on_at > SETTLE_SECONDS:
        return "firmware-continued"
    return None


def boot(options: BootOptions, echo=None) -> BootResult:
    """Boots once; echo, if given, receives the raw output as it comes."""
    with tempfile.TemporaryDirectory(prefix="halvo-qemu-") as scratch:
        _, vars_template = FIRMWARE[options.secure_boot]
        vars_copy = os.path.join(scratch, "vars.fd")
        if options.uefi:
            shutil.copyfile(os.path.join(AAVMF_DIR, vars_template), vars_copy)

        started = time.monotonic()
        process = subprocess.Popen(qemu_command(options, vars_copy), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        raw = bytearray()
        outcome = None
        moved_on_at = None
        probe_started_at = None
        selector = selectors.DefaultSelector()
        selector.register(process.stdout, selectors.EVENT_READ)
        try:
            while True:
                now = time.monotonic()
                if now - started > options.timeout:
                    outcome = "timeout"
                    break
                if selector.select(timeout=0.2):
                    chunk = os.read(process.stdout.fileno(), 65536)
                    if not chunk:
                        break  # QEMU exited
                    raw += chunk
                    if echo:
                        echo(chunk)
                now = time.monotonic()
                text = clean_log(bytes(raw))
                if probe_started_at is None and "PROBE BEGIN" in text:
                    probe_started_at = now
                if moved_on_at is None and _FIRMWARE_MOVED_ON.search(text):
                    moved_on_at = now
                outcome = _outcome_so_far(text, moved_on_at, now)
                if outcome:
                    break
        finally:
            selector.close()
            if process.poll() is None:
                process.kill()
            exit_status = process.wait()
            process.stdout.close()

        seconds = time.monotonic() - started
        log = clean_log(bytes(raw))
        if outcome is None:
            outcome = "powered-off" if exit_status == 0 and _PROBE_ENDED.search(log) else "exited"
        else:
            exit_status = None
        return BootResult(log=log, outcome=outcome, exit_status=exit_status, seconds=seconds,
                          report=parse_report(log),
                          probe_started_seconds=probe_started_at - started if probe_started_at else None,
                          text_with_cr=_ANSI.sub("", bytes(raw).decode("utf-8", "replace")))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("image")
    parser.add_argument("--append", help="the kernel command line")
    parser.add_argument("--acpi-off", action="store_true", help="-M virt,acpi=off: the firmware's device tree")
    parser.add_argument("--rng", action="store_true", help="add virtio-rng-pci: EFI_RNG_PROTOCOL")
    parser.add_argument("--secure-boot", action="store_true", help="snakeoil firmware, Secure Boot enforced")
    parser.add_argument("--initrd")
    parser.add_argument("--timeout", type=float, default=120.0)
    args = parser.parse_args(argv)

    options = BootOptions(image=args.image, append=args.append, acpi=not args.acpi_off, rng=args.rng,
                          secure_boot=args.secure_boot, initrd=args.initrd, timeout=args.timeout)

    def echo(chunk):
        sys.stdout.buffer.write(chunk)
        sys.stdout.buffer.flush()

    result = boot(options, echo=echo)
    started = f", the probe started after {result.probe_started_seconds:.1f} s" if result.probe_started_seconds else ""
    print(f"\n--- {result.outcome} after {result.seconds:.1f} s{started}", flush=True)
    report = result.report
    if report is None:
        print("--- the probe kernel did not start")
        return 1
    if not report.ended:
        print("--- the probe kernel's report ended early")
        return 1
    print("--- probe: ok" if report.ok else f"--- probe: failed checks: {' '.join(report.failed_checks)}")
    return 0 if report.ok else 1


if __name__ == "__main__":
    sys.exit(main())
