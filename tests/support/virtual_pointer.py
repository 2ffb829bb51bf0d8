"""A pointer for a wlroots compositor whose seat has none (headless sway): a Wayland client that
creates one zwlr_virtual_pointer_v1 device and keeps it for its life, so that panels bind a
wl_pointer once and get the enter, motion and button events a mouse gives.

    with VirtualPointer(socket_path) as pointer:
        pointer.move(x, y, width, height)   # absolute, in the layout's logical pixels
        pointer.click(BTN_RIGHT)

The wire protocol is spoken directly (Python standard library only): Debian ships no Wayland client
library for Python, and its one virtual-pointer program (libwlroots-examples) makes a new device
for every event, which the seat announces and withdraws before a panel can bind it. Each request is
followed by a round trip, so a protocol error shows at the call that caused it.
"""

import socket
import struct
import time

BTN_LEFT = 0x110
BTN_RIGHT = 0x111

_DISPLAY = 1
_MANAGER_INTERFACE = "zwlr_virtual_pointer_manager_v1"

# Request opcodes.
_DISPLAY_SYNC, _DISPLAY_GET_REGISTRY = 0, 1
_REGISTRY_BIND = 0
_MANAGER_CREATE_POINTER = 0
_POINTER_MOTION_ABSOLUTE, _POINTER_BUTTON, _POINTER_FRAME, _POINTER_DESTROY = 1, 2, 4, 8
# Event opcodes.
_DISPLAY_ERROR = 0
_REGISTRY_GLOBAL = 0


def _string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


class VirtualPointer:

    def __init__(self, socket_path, timeout=30):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(socket_path)
        self.buffer = b""
        self.next_id = 2
        self.globals = {}
        self.registry = self._new_id()
        self._send(_DISPLAY, _DISPLAY_GET_REGISTRY, struct.pack("<I", self.registry))
        self.roundtrip()
        if _MANAGER_INTERFACE not in self.globals:
            raise RuntimeError(f"the compositor offers no {_MANAGER_INTERFACE}")
        name, _ = self.globals[_MANAGER_INTERFACE]
        self.manager = self._new_id()
        self._send(self.registry, _REGISTRY_BIND, struct.pack("<I", name)
                   + _string(_MANAGER_INTERFACE) + struct.pack("<II", 1, self.manager))
        self.pointer = self._new_id()
        self._send(self.manager, _MANAGER_CREATE_POINTER, struct.pack("<II", 0, self.pointer))
        self.roundtrip()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        try:
            self._send(self.pointer, _POINTER_DESTROY, b"")
            self.roundtrip()
        except OSError:
            pass
        self.sock.close()

    def move(self, x, y, width, height):
        """Puts the pointer at (x, y) of a width × height layout."""
        self._send(self.pointer, _POINTER_MOTION_ABSOLUTE,
                   struct.pack("<IIIII", self._now(), int(x), int(y), int(width), int(height)))
        self._frame()

    def press(self, button):
        self._button(button, 1)

    def release(self, button):
        self._button(button, 0)

    def click(self, button=BTN_LEFT):
        self.press(button)
        self.release(button)

    def _button(self, button, state):
        self._send(self.pointer, _POINTER_BUTTON, struct.pack("<III", self._now(), button, state))
        self._frame()

    def _frame(self):
        self._send(self.pointer, _POINTER_FRAME, b"")
        self.roundtrip()

    def roundtrip(self):
        """Waits until the compositor has handled every request sent so far."""
        callback = self._new_id()
        self._send(_DISPLAY, _DISPLAY_SYNC, struct.pack("<I", callback))
        while True:
            sender, opcode, body = self._read_event()
            if sender == callback:
                return
            if sender == _DISPLAY and opcode == _DISPLAY_ERROR:
                object_id, code = struct.unpack_from("<II", body)
                raise RuntimeError(f"Wayland protocol error {code} on object {object_id}: "
                                   f"{self._read_string(body, 8)}")
            if sender == self.registry and opcode == _REGISTRY_GLOBAL:
                name = struct.unpack_from("<I", body)[0]
                interface = self._read_string(body, 4)
                length = struct.unpack_from("<I", body, 4)[0]
                version = struct.unpack_from("<I", body, 8 + length + (-length % 4))[0]
                self.globals[interface] = (name, version)

    def _new_id(self):
        self.next_id += 1
        return self.next_id - 1

    @staticmethod
    def _now():
        return int(time.monotonic() * 1000) & 0xFFFFFFFF

    @staticmethod
    def _read_string(body, offset):
        length = struct.unpack_from("<I", body, offset)[0]
        return body[offset + 4:offset + 4 + length - 1].decode(errors="replace")

    def _send(self, object_id, opcode, args):
        self.sock.sendall(struct.pack("<II", object_id, (8 + len(args)) << 16 | opcode) + args)

    def _read_event(self):
        while True:
            if len(self.buffer) >= 8:
                sender, word = struct.unpack_from("<II", self.buffer)
                size = word >> 16
                if len(self.buffer) >= size:
                    body = self.buffer[8:size]
                    self.buffer = self.buffer[size:]
                    return sender, word & 0xFFFF, body
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the compositor closed the connection")
            self.buffer += chunk
