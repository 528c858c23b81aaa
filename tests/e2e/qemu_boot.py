#!/usr/bin/env python3
"""Boots a boot image in QEMU under Debian's AAVMF firmware and collects the
serial log and the probe kernel's report.

Every boot runs under a time-out, with a fresh copy of the firmware's
variable store (or a caller-owned one, vars_file), and ends as soon as its
outcome is known: the probe powered the machine off, the firmware went on to
its next boot option (the image returned or was refused), or the firmware
crashed.

    result = boot(BootOptions(image=probe_image, append="console=ttyAMA0"))
    result.outcome, result.report, result.log

Beyond -kernel boots:
- image=None with disks=[fat_disk.make_disk(...)]: no -kernel; the firmware
  boots its shell, which runs startup.nsh from fs0 (a key is sent at its
  countdown unless skip_countdown=False). Such a boot ends when QEMU exits
  (the probe powered off, or the script's "reset -s": outcome "exited" with
  exit_status 0), on a crash, or at the time-out; the firmware's boot
  manager lines do not end it.
- disks: Disk objects (fat_disk.py) or (path, slot) pairs, each attached as a
  virtio-blk-pci device at its PCI slot.
- vars_file: the variable store to use as it is (make one with
  make_vars_copy()), so that a later boot sees what an earlier one stored.
- tpm=True: a swtpm (swtpm.py) for this boot, stopped after QEMU ends;
  tpm_state_dir keeps its state in a caller-owned directory.
- inputs: [(trigger, action), ...], fired once each, in order. A trigger is a
  regular expression (text or compiled; re.M) searched in the cleaned serial
  log after where the previous regular-expression trigger matched, or a
  number: seconds after the previous trigger fired (after QEMU's start for
  the first). An action is bytes (or Send(bytes)): written to QEMU's stdin,
  which the serial console reads (byte 0x01, Ctrl-A, is QEMU's escape and
  must not be sent); or Screendump(path, device="fb0"): a QMP screendump,
  finished before the next trigger is looked at. The display device must
  carry id=fb0 (RAMFB_ARGS, given through extra_args). A trigger that never
  fires leaves its action and the later ones undone (result.inputs_fired).
  screendump_at_probe_wait() gives the inputs for the probe's hand-shake
  ("probe.wait=WHAT" on the command line; see probe/harness_wait.h).

As a program: qemu_boot.py [IMAGE] [--append TEXT] [--acpi-off] [--rng]
[--disk PATH[:SLOT]] [--tpm] ... shows the serial output as it comes and ends
with the probe's verdict.
"""

import argparse
import contextlib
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
from qmp import QmpClient, QmpError  # noqa: E402
from swtpm import Swtpm  # noqa: E402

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
# The shell's countdown before it runs startup.nsh; any key but ESC cuts it short.
_SHELL_COUNTDOWN = re.compile(r"Press ESC in \d+ seconds")
_SHELL_BANNER = re.compile(r"^UEFI Interactive Shell", re.M)

# A ramfb display that QMP screendumps can name.
RAMFB_ARGS = ["-device", "ramfb,id=fb0"]

SETTLE_SECONDS = 15


def clean_log(raw: bytes) -> str:
    """The serial log as text: escape sequences and carriage returns gone."""
    text = raw.decode("utf-8", "replace")
    return _ANSI.sub("", text).replace("\r", "")


@dataclass
class Send:
    """Bytes for QEMU's stdin: the serial console's input."""
    data: bytes


@dataclass
class Screendump:
    """A QMP screendump of the display device into path (a PPM)."""
    path: str
    device: str = "fb0"


def screendump_at_probe_wait(path: str, what: str = "screen", device: str = "fb0") -> list:
    """Inputs for the probe's hand-shake: when it prints "PROBE WAIT <what>"
    (it does so when its command line holds "probe.wait=<what>"), take the
    screendump, then send the byte that lets it go on."""
    return [(rf"^PROBE WAIT {re.escape(what)}\b", Screendump(path, device)), (0, Send(b"\n"))]


@dataclass
class BootOptions:
    image: str = None  # the boot image (-kernel); None: the firmware boots from its disks or its shell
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
    disks: list = field(default_factory=list)  # fat_disk.Disk or (path, slot): virtio-blk-pci at that slot
    vars_file: str = None  # a variable store used as it is and kept (make_vars_copy); None: a fresh copy
    tpm: bool = False  # a swtpm TPM 2.0 on a tpm-tis-device
    tpm_state_dir: str = None  # with tpm: the swtpm's state in this caller-owned directory
    inputs: list = field(default_factory=list)  # [(trigger, action)]: see the module's description
    skip_countdown: bool = True  # image None: a key at the shell's countdown so startup.nsh runs at once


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
    inputs_fired: int = 0  # how many of the options' inputs fired
    screendumps: list = field(default_factory=list)  # the paths written by Screendump actions
    input_errors: list = field(default_factory=list)  # actions that failed (a screendump QEMU refused)
    from_shell: bool = False  # booted without -kernel

    @property
    def image_log(self):
        """The log up to the firmware's return to its boot manager; for a
        boot without -kernel, the log from the shell's start on."""
        if self.from_shell:
            banner = _SHELL_BANNER.search(self.log)
            return self.log[banner.start():] if banner else ""
        moved_on = _FIRMWARE_MOVED_ON.search(self.log)
        return self.log[:moved_on.start()] if moved_on else self.log

    def describe(self):
        errors = "".join(f"; {error}" for error in self.input_errors)
        return f"outcome {self.outcome} after {self.seconds:.1f} s{errors}; serial log:\n{self.log}"


def make_vars_copy(path: str, secure_boot: bool = False) -> str:
    """A fresh variable store at path, for BootOptions.vars_file."""
    shutil.copyfile(os.path.join(AAVMF_DIR, FIRMWARE[secure_boot][1]), path)
    return path


def _disk_path_and_slot(disk):
    return (disk.path, disk.slot) if hasattr(disk, "path") else (disk[0], disk[1])


def qemu_command(options: BootOptions, vars_copy: str, tpm: Swtpm = None, qmp_socket: str = None) -> list:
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
    if options.image is not None:
        command += ["-kernel", options.image]
    if options.append is not None:
        command += ["-append", options.append]
    if options.rng:
        command += ["-device", "virtio-rng-pci"]
    if options.initrd:
        command += ["-initrd", options.initrd]
    for index, disk in enumerate(options.disks):
        path, slot = _disk_path_and_slot(disk)
        command += ["-drive", f"if=none,id=d{index},format=raw,file={path}",
                    "-device", f"virtio-blk-pci,drive=d{index},addr={slot:#x}"]
    if tpm is not None:
        command += tpm.qemu_args()
    if qmp_socket is not None:
        command += ["-qmp", f"unix:{qmp_socket},server=on,wait=off"]
    return command + list(options.extra_args)


def _outcome_so_far(text: str, moved_on_at: float, now: float, from_shell: bool = False):
    if "PROBE BEGIN" in text:
        return None  # the probe powers off by itself; wait for QEMU to exit
    if from_shell:
        # The boot manager's lines come before the shell: only QEMU's exit,
        # a crash or the time-out end such a boot.
        return "firmware-crashed" if _EXCEPTION.search(text) else None
    if moved_on_at is None:
        return "firmware-crashed" if _EXCEPTION.search(text) else None
    if _FIRMWARE_NEXT_OPTION.search(text) or now - moved_on_at > SETTLE_SECONDS:
        return "firmware-continued"
    return None


class _Inputs:
    """The options' (trigger, action) list, worked through in order."""

    def __init__(self, inputs, started: float, qmp_socket: str):
        self._inputs = [(self._trigger(trigger), action) for trigger, action in inputs]
        self._qmp_socket = qmp_socket
        self._qmp = None
        self.fired = 0
        self.last_fired_at = started
        self.search_from = 0  # in the cleaned log, after the last regular-expression match
        self.screendumps = []
        self.errors = []

    @staticmethod
    def _trigger(trigger):
        if isinstance(trigger, (int, float)):
            return float(trigger)
        return re.compile(trigger, re.M) if isinstance(trigger, str) else trigger

    @property
    def pending(self):
        return self.fired < len(self._inputs)

    def work(self, text: str, now: float, stdin):
        """Fires every trigger that is due, in order."""
        while self.pending:
            trigger, action = self._inputs[self.fired]
            if isinstance(trigger, float):
                if now - self.last_fired_at < trigger:
                    return
            else:
                match = trigger.search(text, self.search_from)
                if not match:
                    return
                self.search_from = match.end()
            self._act(action, stdin)
            self.fired += 1
            now = self.last_fired_at = time.monotonic()

    def _act(self, action, stdin):
        if isinstance(action, Screendump):
            path = os.path.abspath(action.path)
            try:
                if self._qmp is None:
                    self._qmp = QmpClient(self._qmp_socket)
                self._qmp.screendump(path, action.device)
                self.screendumps.append(path)
            except (QmpError, OSError) as error:
                self.errors.append(f"screendump {path}: {error}")
            return
        data = action.data if isinstance(action, Send) else bytes(action)
        try:
            os.write(stdin.fileno(), data)
        except BrokenPipeError:
            pass  # QEMU is gone; its exit ends the boot

    def close(self):
        if self._qmp is not None:
            self._qmp.close()


def boot(options: BootOptions, echo=None) -> BootResult:
    """Boots once; echo, if given, receives the raw output as it comes."""
    from_shell = options.uefi and options.image is None
    needs_qmp = any(isinstance(action, Screendump) for _, action in options.inputs)
    with tempfile.TemporaryDirectory(prefix="halvo-qemu-") as scratch, contextlib.ExitStack() as cleanup:
        vars_copy = options.vars_file
        if options.uefi and vars_copy is None:
            vars_copy = make_vars_copy(os.path.join(scratch, "vars.fd"), options.secure_boot)
        tpm = cleanup.enter_context(Swtpm(options.tpm_state_dir)) if options.tpm else None
        qmp_socket = os.path.join(scratch, "qmp.sock") if needs_qmp else None
        shell_key = [(_SHELL_COUNTDOWN, Send(b"\r"))] if from_shell and options.skip_countdown else []
        wants_stdin = bool(options.inputs or shell_key)

        started = time.monotonic()
        process = subprocess.Popen(qemu_command(options, vars_copy, tpm, qmp_socket),
                                   stdin=subprocess.PIPE if wants_stdin else subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        inputs = _Inputs(options.inputs, started, qmp_socket)
        # The countdown key goes its own way: the caller's triggers may come before or after it.
        countdown = _Inputs(shell_key, started, None)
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
                if selector.select(timeout=0.1):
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
                countdown.work(text, now, process.stdin)
                inputs.work(text, now, process.stdin)
                outcome = _outcome_so_far(text, moved_on_at, now, from_shell)
                if outcome:
                    break
        finally:
            selector.close()
            inputs.close()
            if process.poll() is None:
                process.kill()
            exit_status = process.wait()
            process.stdout.close()
            if process.stdin:
                try:
                    process.stdin.close()
                except BrokenPipeError:
                    pass

        seconds = time.monotonic() - started
        log = clean_log(bytes(raw))
        if outcome is None:
            outcome = "powered-off" if exit_status == 0 and _PROBE_ENDED.search(log) else "exited"
        else:
            exit_status = None
        return BootResult(log=log, outcome=outcome, exit_status=exit_status, seconds=seconds,
                          report=parse_report(log),
                          probe_started_seconds=probe_started_at - started if probe_started_at else None,
                          text_with_cr=_ANSI.sub("", bytes(raw).decode("utf-8", "replace")),
                          inputs_fired=inputs.fired, screendumps=inputs.screendumps, input_errors=inputs.errors,
                          from_shell=from_shell)


def _disk_argument(text: str, default_slot: int):
    path, _, slot = text.partition(":")
    return (path, int(slot, 0) if slot else default_slot)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("image", nargs="?", help="the boot image; none: the firmware boots its shell")
    parser.add_argument("--append", help="the kernel command line")
    parser.add_argument("--acpi-off", action="store_true", help="-M virt,acpi=off: the firmware's device tree")
    parser.add_argument("--rng", action="store_true", help="add virtio-rng-pci: EFI_RNG_PROTOCOL")
    parser.add_argument("--secure-boot", action="store_true", help="snakeoil firmware, Secure Boot enforced")
    parser.add_argument("--initrd")
    parser.add_argument("--disk", action="append", default=[], metavar="PATH[:SLOT]",
                        help="a raw disk on virtio-blk-pci (slot 5, 6, ... unless given)")
    parser.add_argument("--tpm", action="store_true", help="a swtpm TPM 2.0")
    parser.add_argument("--timeout", type=float, default=120.0)
    args = parser.parse_args(argv)

    options = BootOptions(image=args.image, append=args.append, acpi=not args.acpi_off, rng=args.rng,
                          secure_boot=args.secure_boot, initrd=args.initrd, timeout=args.timeout,
                          disks=[_disk_argument(text, 5 + index) for index, text in enumerate(args.disk)],
                          tpm=args.tpm)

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
