"""Expedited SDO client: one request on 0x600 + node, one answer on 0x580 + node.

The boards' server answers every request within the receive interrupt and knows only
expedited transfers, so a read or write is one request frame and one answer frame.
"""

import struct

from .errors import ProtocolError, ToolError, EXIT_ABORT
from .transport import Frame, Receiver

SDO_REQUEST_BASE = 0x600
SDO_ANSWER_BASE = 0x580

# Meanings of the abort codes; the part in brackets says when these boards send the code.
ABORT_TEXTS = {
    0x05030000: "toggle bit not alternated",
    0x05040000: "SDO protocol timed out",
    0x05040001: "client/server command specifier not valid or unknown",
    0x05040005: "out of memory",
    0x06010000: "unsupported access to an object",
    0x06010001: "attempt to read a write-only object",
    0x06010002: "attempt to write a read-only object",
    0x06020000: "object does not exist in the object dictionary",
    0x06040041: "object cannot be mapped to the PDO "
                "(mapped entry missing, or not read-write for a receive PDO)",
    0x06040042: "number and length of the objects to be mapped would exceed the PDO length "
                "(more than 64 bits)",
    0x06040043: "general parameter incompatibility",
    0x06040047: "general internal incompatibility in the device",
    0x06060000: "access failed due to a hardware error",
    0x06070010: "data type does not match, length of service parameter does not match",
    0x06090011: "sub-index does not exist",
    0x06090030: "invalid value for parameter",
    0x06090031: "value of parameter written too high",
    0x06090032: "value of parameter written too low",
    0x08000000: "general error",
    0x08000020: "data cannot be transferred or stored to the application "
                "(entry is secret-protected)",
    0x08000021: "data cannot be transferred or stored because of local control",
    0x08000022: "data cannot be transferred or stored because of the present device state "
                "(entry is write-protected)",
    0x08000023: "object dictionary dynamic generation fails or no object dictionary present",
}


def abort_text(code):
    return ABORT_TEXTS.get(code, "unknown abort code")


class SdoAbort(ToolError):
    """The node refused the request; `code` is the 32-bit abort code."""
    exit_status = EXIT_ABORT

    def __init__(self, index, sub, code):
        self.index, self.sub, self.code = index, sub, code
        super().__init__("0x%04X sub %d: abort 0x%08X: %s" % (index, sub, code, abort_text(code)))


# Size of an expedited value in bytes → command byte of a download request.
_DOWNLOAD_CMD = {1: 0x2F, 2: 0x2B, 3: 0x27, 4: 0x23}
UPLOAD_REQUEST = 0x40


def _check_entry(index, sub):
    if not 0 <= index <= 0xFFFF:
        raise ValueError("index out of range: %r" % (index,))
    if not 0 <= sub <= 0xFF:
        raise ValueError("sub-index out of range: %r" % (sub,))


class SdoClient:
    """Reads and writes entries of one node.

    `timeout` bounds the wait for each answer. A frame on the answer identifier that does not
    answer this request (another entry, another command) is skipped, so a late answer to an
    earlier request cannot be taken for the present one.
    """

    def __init__(self, bus, node, timeout=1.0):
        if not 1 <= node <= 127:
            raise ValueError("node ID must be 1..127, got %r" % (node,))
        self.rx = bus if isinstance(bus, Receiver) else Receiver(bus)
        self.node = node
        self.timeout = timeout

    def _transfer(self, request, index, sub, expect_cs):
        answer_id = SDO_ANSWER_BASE + self.node

        def is_answer(f):
            if f.can_id != answer_id or len(f.data) < 4:
                return False
            if f.data[1] | (f.data[2] << 8) != index or f.data[3] != sub:
                return False
            return (f.data[0] >> 5) in (expect_cs, 4)

        self.rx.discard(lambda f: f.can_id == answer_id)
        self.rx.send(Frame(SDO_REQUEST_BASE + self.node, request))
        f = self.rx.wait_for(is_answer, self.timeout,
                             "SDO answer from node %d for 0x%04X sub %d" % (self.node, index, sub))
        if len(f.data) != 8:
            raise ProtocolError("SDO answer of %d bytes (8 expected)" % len(f.data))
        if f.data[0] >> 5 == 4:
            raise SdoAbort(index, sub, struct.unpack_from("<I", f.data, 4)[0])
        return f.data

    def upload_raw(self, index, sub):
        """(value, size in bytes) of an entry as the node sends it, unsigned."""
        _check_entry(index, sub)
        req = struct.pack("<BHB4x", UPLOAD_REQUEST, index, sub)
        data = self._transfer(req, index, sub, expect_cs=2)
        cmd = data[0]
        if not cmd & 0x02:
            raise ProtocolError("segmented upload answer 0x%02X: the tool knows only "
                                "expedited transfers" % cmd)
        size = 4 - ((cmd >> 2) & 3) if cmd & 0x01 else 4
        value = int.from_bytes(data[4:4 + size], "little")
        return value, size

    def read(self, index, sub=0):
        """Unsigned value of an entry."""
        return self.upload_raw(index, sub)[0]

    def write(self, index, sub, value, size=4):
        """Writes `value` (taken modulo 2^(8·size); negative values as two's complement)."""
        _check_entry(index, sub)
        if size not in _DOWNLOAD_CMD:
            raise ValueError("expedited size must be 1..4 bytes")
        raw = value & ((1 << (8 * size)) - 1)
        if raw != value and not (-(1 << (8 * size - 1)) <= value < 0):
            raise ValueError("value %r does not fit %d bytes" % (value, size))
        req = struct.pack("<BHB", _DOWNLOAD_CMD[size], index, sub) + raw.to_bytes(4, "little")
        self._transfer(req, index, sub, expect_cs=3)


# Value types the command line can read and write.
def value_codec(type_name):
    """(size in bytes, encode(text) -> raw, decode(raw, size) -> printable)."""
    t = type_name.lower()
    ints = {"u8": (1, False), "i8": (1, True), "u16": (2, False), "i16": (2, True),
            "u32": (4, False), "i32": (4, True)}
    if t in ints:
        size, signed = ints[t]
        lo, hi = (-(1 << (8 * size - 1)), (1 << (8 * size - 1)) - 1) if signed else (0, (1 << (8 * size)) - 1)

        def enc(text):
            v = int(text, 0)
            if not lo <= v <= hi:
                raise ValueError("%s out of range for %s (%d..%d)" % (text, t, lo, hi))
            return v & ((1 << (8 * size)) - 1)

        def dec(raw, got):
            return to_signed(raw, 8 * size) if signed else raw & ((1 << (8 * size)) - 1)
        return size, enc, dec
    if t in ("f32", "float"):
        def enc(text):
            return struct.unpack("<I", struct.pack("<f", float(text)))[0]

        def dec(raw, got):
            return struct.unpack("<f", struct.pack("<I", raw & 0xFFFFFFFF))[0]
        return 4, enc, dec
    if t.startswith("q") and t[1:].isdigit() and 0 <= int(t[1:]) <= 31:
        q = int(t[1:])

        def enc(text):
            v = round(float(text) * (1 << q))
            if not -(1 << 31) <= v < (1 << 31):
                raise ValueError("%s out of range for a 32-bit Q%d number" % (text, q))
            return v & 0xFFFFFFFF

        def dec(raw, got):
            return to_signed(raw, 8 * got) / float(1 << q)
        return 4, enc, dec
    raise ValueError("unknown type %r (u8 i8 u16 i16 u32 i32 f32 qN)" % type_name)


def to_signed(raw, bits):
    raw &= (1 << bits) - 1
    return raw - (1 << bits) if raw >> (bits - 1) else raw
