"""A tiny client for QEMU's machine protocol (QMP) and a reader for the PPM
pictures its screendump writes.

    client = QmpClient(socket_path)       # QEMU given -qmp unix:PATH,server=on,wait=off
    client.screendump("/abs/shot.ppm", device="fb0")   # the display's -device has id=fb0
    client.close()
    width, height, rgb = read_ppm("/abs/shot.ppm")     # rgb: width*height*3 bytes, rows top down
    pixel(width, rgb, x, y) -> (r, g, b)

QmpClient connects (retrying until QEMU has opened the socket), reads the
greeting and negotiates capabilities; command() sends one command and
returns its "return" value, skipping asynchronous events, and raises
QmpError on an "error" answer.
"""

import json
import socket
import time

CONNECT_SECONDS = 10.0
ANSWER_SECONDS = 20.0


class QmpError(RuntimeError):
    pass


class QmpClient:
    def __init__(self, path: str, connect_seconds: float = CONNECT_SECONDS):
        deadline = time.monotonic() + connect_seconds
        while True:
            self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                self._socket.connect(path)
                break
            except OSError as error:
                self._socket.close()
                if time.monotonic() > deadline:
                    raise QmpError(f"cannot connect to QMP at {path}: {error}") from error
                time.sleep(0.02)
        self._socket.settimeout(ANSWER_SECONDS)
        self._buffer = b""
        greeting = self._message()
        if "QMP" not in greeting:
            raise QmpError(f"not a QMP greeting: {greeting}")
        self.command("qmp_capabilities")

    def _message(self) -> dict:
        while b"\n" not in self._buffer:
            chunk = self._socket.recv(65536)
            if not chunk:
                raise QmpError("QEMU closed the QMP connection")
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        return json.loads(line)

    def command(self, name: str, **arguments):
        request = {"execute": name}
        if arguments:
            request["arguments"] = arguments
        self._socket.sendall(json.dumps(request).encode() + b"\n")
        while True:
            answer = self._message()
            if "event" in answer:
                continue
            if "error" in answer:
                raise QmpError(f"{name}: {answer['error']}")
            return answer.get("return")

    def screendump(self, filename: str, device: str = None):
        """Writes the display's current picture as a binary PPM (P6)."""
        arguments = {"filename": filename}
        if device:
            arguments["device"] = device
        self.command("screendump", **arguments)

    def close(self):
        self._socket.close()


def read_ppm(path: str):
    """(width, height, rgb) of a binary PPM with 8-bit samples."""
    with open(path, "rb") as f:
        data = f.read()
    fields, position = [], 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position) + 1
            continue
        end = position
        while end < len(data) and not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    magic, width, height, maximum = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if magic != b"P6" or maximum != 255:
        raise ValueError(f"{path}: not an 8-bit binary PPM")
    position += 1  # the single whitespace byte before the samples
    rgb = data[position:position + width * height * 3]
    if len(rgb) != width * height * 3:
        raise ValueError(f"{path}: picture data cut short")
    return width, height, rgb


def pixel(width: int, rgb: bytes, x: int, y: int):
    offset = (y * width + x) * 3
    return tuple(rgb[offset:offset + 3])
