"""CAN frames and the socketcand text-protocol transport.

A transport moves classic CAN frames; every protocol layer of the tool talks to it through
four calls: `send(frame)`, `recv(timeout)` (next frame or None), `now()` and `sleep(seconds)`.
The last two exist so that a transport may run on virtual time (the tests' fake node does);
the socketcand transport uses the monotonic wall clock.

Layers wait for a specific answer with `Receiver.wait_for`, which keeps the frames it was
not looking for in a bounded backlog, so that a block-transfer frame arriving while an SDO
answer is awaited is not lost.
"""

import collections
import re
import socket
import time

from .errors import ProtocolError, ToolTimeout, TransportError

CAN_SFF_MASK = 0x7FF
CAN_EFF_MASK = 0x1FFFFFFF


class Frame:
    """One classic CAN frame: identifier, up to 8 data bytes, optional receive time stamp."""

    __slots__ = ("can_id", "data", "timestamp")

    def __init__(self, can_id, data=b"", timestamp=None):
        data = bytes(data)
        if len(data) > 8:
            raise ValueError("a CAN frame carries at most 8 data bytes")
        if not 0 <= can_id <= CAN_EFF_MASK:
            raise ValueError("CAN identifier out of range: %r" % (can_id,))
        self.can_id = can_id
        self.data = data
        self.timestamp = timestamp

    def __eq__(self, other):
        return isinstance(other, Frame) and (self.can_id, self.data) == (other.can_id, other.data)

    def __hash__(self):
        return hash((self.can_id, self.data))

    def __repr__(self):
        return "Frame(0x%03X, %s)" % (self.can_id, self.data.hex().upper())


# One command of the text protocol: '<' ... '>' with no nesting.
_ELEMENT = re.compile(rb"<([^<>]*)>")
_HEX = re.compile(r"^[0-9A-Fa-f]+$")


def parse_frame_element(words):
    """Frame from the words of a `< frame ID SECS.USECS DATA >` element.

    The data may come as one contiguous hex string or as separate bytes; both forms are in
    use by socketcand servers. Identifiers written with 8 digits are extended ones; only the
    identifier value is kept, since some clients mark every frame as extended.
    """
    if len(words) < 3 or words[0] != "frame":
        raise ProtocolError("not a frame element: %r" % " ".join(words))
    id_text, stamp_text = words[1], words[2]
    if not _HEX.match(id_text):
        raise ProtocolError("bad identifier in frame element: %r" % id_text)
    try:
        stamp = float(stamp_text)
    except ValueError:
        raise ProtocolError("bad time stamp in frame element: %r" % stamp_text) from None
    hex_data = "".join(words[3:])
    if len(hex_data) % 2 or (hex_data and not _HEX.match(hex_data)) or len(hex_data) > 16:
        raise ProtocolError("bad data in frame element: %r" % hex_data)
    return Frame(int(id_text, 16) & CAN_EFF_MASK, bytes.fromhex(hex_data), stamp)


def format_send_element(frame):
    """`< send ID LEN B0 B1 ... >` for one frame (standard identifiers as 3 hex digits)."""
    if frame.can_id <= CAN_SFF_MASK:
        ident = "%03X" % frame.can_id
    else:
        ident = "%08X" % frame.can_id
    parts = ["send", ident, str(len(frame.data))] + ["%02X" % b for b in frame.data]
    return "< " + " ".join(parts) + " >"


class SocketcandTransport:
    """A session with a socketcand endpoint in raw mode on one bus (`can0`, `can1`).

    The handshake is `< hi >` from the server, `< open BUS >` → `< ok >`, `< rawmode >` →
    `< ok >`. Input is parsed as a stream: elements may be split across reads or several may
    arrive in one read.
    """

    def __init__(self, host="127.0.0.1", port=29536, bus="can0", timeout=2.0, sock=None):
        self._buf = b""
        self._frames = collections.deque()
        self._timeout = timeout
        if sock is None:
            try:
                sock = socket.create_connection((host, port), timeout=timeout)
            except OSError as exc:
                raise TransportError("cannot connect to socketcand at %s:%d: %s" % (host, port, exc))
        self._sock = sock
        try:
            self._expect_control("hi")
            self._command("< open %s >" % bus)
            self._expect_control("ok", what="open %s" % bus)
            self._command("< rawmode >")
            self._expect_control("ok", what="rawmode")
        except Exception:
            self.close()
            raise

    # -- transport interface ------------------------------------------------------------

    def send(self, frame):
        self._command(format_send_element(frame))

    def recv(self, timeout):
        """Next received frame, or None when none arrives within `timeout` seconds."""
        deadline = time.monotonic() + max(0.0, timeout)
        while True:
            while self._frames:
                item = self._frames.popleft()
                if not isinstance(item, tuple):
                    return item
                if item[1][0] == "error":
                    raise TransportError("socketcand reported: %s" % " ".join(item[1]))
            if not self._read_some(deadline):
                return None

    @staticmethod
    def now():
        return time.monotonic()

    @staticmethod
    def sleep(seconds):
        time.sleep(seconds)

    def close(self):
        if self._sock is not None:
            try:
                self._sock.close()
            finally:
                self._sock = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- internals ----------------------------------------------------------------------

    def _command(self, text):
        try:
            self._sock.sendall(text.encode("ascii"))
        except OSError as exc:
            raise TransportError("socketcand connection lost: %s" % exc)

    def _read_some(self, deadline):
        """Read once (until the deadline); parse complete elements. False on time-out."""
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return False
        self._sock.settimeout(remaining)
        try:
            chunk = self._sock.recv(4096)
        except socket.timeout:
            return False
        except OSError as exc:
            raise TransportError("socketcand connection lost: %s" % exc)
        if not chunk:
            raise TransportError("socketcand closed the connection")
        self._buf += chunk
        self._parse()
        return True

    def _parse(self):
        while True:
            m = _ELEMENT.search(self._buf)
            if not m:
                # Keep only a possibly incomplete element; junk outside elements is dropped.
                start = self._buf.rfind(b"<")
                self._buf = self._buf[start:] if start >= 0 else b""
                return
            self._buf = self._buf[m.end():]
            words = m.group(1).decode("ascii", "replace").split()
            if not words:
                continue
            if words[0] == "frame":
                self._frames.append(parse_frame_element(words))
            else:
                self._frames.append(("control", words))

    def _expect_control(self, word, what="connect"):
        deadline = time.monotonic() + self._timeout
        while True:
            while self._frames:
                item = self._frames.popleft()
                if isinstance(item, tuple):
                    if item[1][0] == word:
                        return
                    if item[1][0] == "error":
                        raise TransportError("socketcand refused %s: %s" % (what, " ".join(item[1])))
            if not self._read_some(deadline):
                raise TransportError("socketcand did not answer '%s' to %s" % (word, what))


class Receiver:
    """Waits for frames that match a condition over any transport, keeping the others.

    Frames that do not match are kept in a backlog of at most `backlog` frames (the oldest
    are dropped first), so that a later wait can still find them.
    """

    def __init__(self, transport, backlog=1024):
        self.transport = transport
        self._backlog = collections.deque(maxlen=backlog)

    def send(self, frame):
        self.transport.send(frame)

    def discard(self, match):
        """Drop every kept frame that matches (stale answers before a new request)."""
        self._backlog = collections.deque((f for f in self._backlog if not match(f)),
                                          maxlen=self._backlog.maxlen)

    def wait_for(self, match, timeout, what="answer"):
        """First frame for which `match(frame)` is true; ToolTimeout after `timeout` s."""
        for i, f in enumerate(self._backlog):
            if match(f):
                del self._backlog[i]
                return f
        t = self.transport
        deadline = t.now() + timeout
        while True:
            remaining = deadline - t.now()
            if remaining <= 0:
                raise ToolTimeout("no %s within %.3g s" % (what, timeout))
            f = t.recv(remaining)
            if f is None:
                continue
            if match(f):
                return f
            self._backlog.append(f)
