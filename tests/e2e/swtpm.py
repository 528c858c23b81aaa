"""A software TPM 2.0 (swtpm) for one QEMU boot.

    with Swtpm() as tpm:                  # starts it, waits for its socket
        command += tpm.qemu_args()        # chardev + tpm-emulator + tpm-tis-device
        ...run QEMU...
    # stopped by its PID here, also on errors; its private directory removed

Swtpm(state_dir=D) keeps the TPM's state in a caller-owned directory D (left
in place), so that several boots can see the same TPM; otherwise the state
lives in a private temporary directory that goes with the TPM. The process
is started by us (not --daemon) and only ever stopped by its own PID.
"""

import os
import shutil
import subprocess
import tempfile
import time

SOCKET_WAIT_SECONDS = 10.0
STOP_WAIT_SECONDS = 5.0


class SwtpmError(RuntimeError):
    pass


class Swtpm:
    def __init__(self, state_dir: str = None):
        self._own_dir = state_dir is None
        self.directory = tempfile.mkdtemp(prefix="halvo-swtpm-") if state_dir is None else state_dir
        self.socket_path = os.path.join(self.directory, "sock")
        self._log_path = os.path.join(self.directory, "swtpm.log")
        self._process = None

    @property
    def pid(self):
        return self._process.pid if self._process else None

    def start(self):
        if os.path.exists(self.socket_path):
            os.remove(self.socket_path)  # left by an earlier run on the same state
        with open(self._log_path, "wb") as log:
            self._process = subprocess.Popen(
                ["swtpm", "socket", "--tpm2", "--tpmstate", f"dir={self.directory}",
                 "--ctrl", f"type=unixio,path={self.socket_path}", "--flags", "startup-clear"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + SOCKET_WAIT_SECONDS
        while not os.path.exists(self.socket_path):
            if self._process.poll() is not None or time.monotonic() > deadline:
                output = self.log()
                self.stop()
                raise SwtpmError(f"swtpm did not open its socket: {output}")
            time.sleep(0.01)
        return self

    def qemu_args(self) -> list:
        return ["-chardev", f"socket,id=chrtpm,path={self.socket_path}",
                "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                "-device", "tpm-tis-device,tpmdev=tpm0"]

    def log(self) -> str:
        try:
            with open(self._log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def stop(self):
        """Ends the process (by its PID) and removes a private directory."""
        process, self._process = self._process, None
        if process is not None:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(STOP_WAIT_SECONDS)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if self._own_dir and os.path.isdir(self.directory):
            shutil.rmtree(self.directory, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False
