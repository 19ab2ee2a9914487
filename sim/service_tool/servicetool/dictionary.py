"""Format words of dictionary entries and browsing through the command word 0x2080.

The node keeps a browsing cursor: the tool writes a command into 0x2080 sub 1, the node's
1 ms work moves the cursor, copies the entry's description into the view (subs 2-14) and
sets the command word to 0x8000. View words that the entry does not have keep what an
earlier entry left there, so the tool reads only those that the format word says exist.
"""

import struct

from .errors import ToolTimeout

OD_COMMAND = 0x2080
CMD_NEXT_INDEX, CMD_PREV_INDEX, CMD_NEXT_SUB, CMD_PREV_SUB, CMD_JUMP = 1, 2, 3, 4, 5
CMD_DONE = 0x8000
# Storage commands of the same word: bits 3-0 the command, 7-4 the range (index bits 15-12,
# 1..5), 11-8 the access class; the node's background loop writes 0 when it is done.
STORAGE_COMMANDS = {"restore": 6, "save": 7, "defaults": 8}
STORAGE_CLASSES = {"rw": 1, "wp": 2, "swp": 3}
STORAGE_RANGES = range(1, 6)

# View of the browsing cursor: sub-index of 0x2080 for each field.
VIEW_SUB = {"index": 2, "sub": 3, "text": 4, "format": 5, "min": 6, "max": 7, "default": 8,
            "min_low": 9, "max_low": 10, "default_low": 11, "addr_low": 12, "addr_high": 13,
            "typedef": 14}

ACCESS_NAMES = {0: "ro", 1: "rw", 2: "wp", 3: "swp"}
_INT_TYPES = {0: "u8", 1: "i8", 2: "u16", 3: "i16", 4: "u32", 5: "i32", 6: "unknown", 7: "unknown"}
_Q_TYPES = {0: "qi16", 1: "qi32", 2: "qu16", 3: "qu32"}


class Format:
    """Decoded format word (or record count) of an entry."""

    def __init__(self, word):
        self.word = word & 0xFFFF
        w = self.word
        self.access = w >> 14
        self.cls = (w >> 12) & 3
        self.is_record = w < 256
        self.count = w & 0xFF if self.is_record else 0
        self.bits = 0          # width of the value in bits
        self.signed = False
        self.q = None
        self.scale = None
        self.bit_offset = self.bit_width = None
        if self.is_record:
            self.type = "record"
            return
        if self.cls == 0:
            if not w & 0x0800:
                # Untyped integer with a word of 256 or more: no data of its own.
                self.type = "unknown"
                return
            code = (w >> 8) & 7
            self.type = _INT_TYPES[code]
            self.bits = {0: 8, 1: 8, 2: 16, 3: 16, 4: 32, 5: 32}.get(code, 0)
            self.signed = code in (1, 3, 5)
        elif self.cls == 1:
            code = (w >> 10) & 3
            self.type = _Q_TYPES[code]
            self.bits = 32 if w & 0x0400 else 16
            self.signed = code in (0, 1)
            self.scale = (w >> 5) & 0x1F
            self.q = w & 0x1F
        elif self.cls == 2:
            self.type = "bits"
            self.bit_width = (w >> 4) & 0xF
            self.bit_offset = w & 0xF
            self.bits = 8
        else:
            self.type = "float_pu" if w & 0x0800 else "float_abs"
            self.bits = 32
            if w & 0x0800:
                self.scale = w & 0x1F
            else:
                self.precision = (w >> 9) & 3
                self.prefix = (w >> 6) & 7
                self.units = w & 0x3F

    @property
    def access_name(self):
        return ACCESS_NAMES[self.access]

    @property
    def length(self):
        """Words of the entry's record in the node's tables (3, 4, 5, 6 or 9)."""
        w = self.word
        if self.access == 0 or self.is_record:
            return 3
        if self.cls == 2:
            return 4
        if self.cls == 3:
            return 9
        if self.cls == 0:
            if w & 0x0400:
                return 5 if w & 0x0080 else 9
            return 4 if w & 0x0080 else 6
        return 9 if w & 0x0400 else 6

    @property
    def has_default(self):
        return self.length != 3

    @property
    def has_limits(self):
        return self.length in (6, 9)

    @property
    def wide(self):
        """True when default and limits are 32-bit values (two view words each)."""
        return self.length in (5, 9)

    def type_text(self):
        if self.is_record:
            return "record[%d]" % self.count
        if self.type == "bits":
            return "bits[%d:%d]" % (self.bit_offset + self.bit_width - 1, self.bit_offset)
        if self.q is not None:
            return "%s(Q%d, scale %d)" % (self.type, self.q, self.scale)
        if self.type == "float_pu":
            return "float_pu(scale %d)" % self.scale
        return self.type

    def value_text(self, raw):
        """A stored value (default, limit or read value) in the entry's own type."""
        if self.type in ("float_abs", "float_pu"):
            return "%g" % struct.unpack("<f", struct.pack("<I", raw & 0xFFFFFFFF))[0]
        if self.bits == 0:
            return "0x%X" % raw
        v = raw & ((1 << self.bits) - 1)
        if self.signed and v >> (self.bits - 1):
            v -= 1 << self.bits
        if self.q is not None:
            return "%d (%g)" % (v, v / float(1 << self.q))
        return str(v)


class Entry:
    """Description of one dictionary entry as the browsing view shows it."""

    def __init__(self, index, sub, text, fmt, typedef=0, default=None, minimum=None,
                 maximum=None, address=None):
        self.index, self.sub, self.text, self.format = index, sub, text, fmt
        self.typedef = typedef
        self.default, self.minimum, self.maximum = default, minimum, maximum
        self.address = address

    def row(self):
        f = self.format

        def val(v):
            return "-" if v is None else f.value_text(v)
        return "0x%04X  %3d  %-22s %-4s min=%s max=%s default=%s text=%d" % (
            self.index, self.sub, f.type_text(), f.access_name, val(self.minimum),
            val(self.maximum), val(self.default), self.text)


class Browser:
    """Walks a node's dictionary through its browsing cursor."""

    def __init__(self, sdo, poll_interval=0.002, command_timeout=1.0):
        self.sdo = sdo
        self.poll_interval = poll_interval
        self.command_timeout = command_timeout

    def command(self, cmd):
        """Runs one browsing command and waits until the node reports it done."""
        sdo = self.sdo
        sdo.write(OD_COMMAND, 1, cmd, size=2)
        t = sdo.rx.transport
        deadline = t.now() + self.command_timeout
        while sdo.read(OD_COMMAND, 1) != CMD_DONE:
            if t.now() >= deadline:
                raise ToolTimeout("browsing command %d not done within %.3g s"
                                  % (cmd, self.command_timeout))
            t.sleep(self.poll_interval)

    def storage(self, what, rng, cls, timeout=5.0):
        """Saves, restores or loads the defaults of one parameter block (range, class)."""
        if what not in STORAGE_COMMANDS or rng not in STORAGE_RANGES or cls not in STORAGE_CLASSES:
            raise ValueError("storage command, range 1..5 and class rw/wp/swp expected")
        sdo = self.sdo
        word = STORAGE_COMMANDS[what] | (rng << 4) | (STORAGE_CLASSES[cls] << 8)
        sdo.write(OD_COMMAND, 1, word, size=2)
        t = sdo.rx.transport
        deadline = t.now() + timeout
        while sdo.read(OD_COMMAND, 1) != 0:
            if t.now() >= deadline:
                raise ToolTimeout("%s of block %d/%s not done within %.3g s" % (what, rng, cls, timeout))
            t.sleep(self.poll_interval)

    def jump(self, index, sub=0):
        self.sdo.write(OD_COMMAND, 2, index, size=2)
        self.sdo.write(OD_COMMAND, 3, sub, size=2)
        self.command(CMD_JUMP)

    def view(self):
        """Entry under the cursor, reading only the view words that the entry has."""
        rd = lambda name: self.sdo.read(OD_COMMAND, VIEW_SUB[name])
        index, sub = rd("index"), rd("sub")
        fmt = Format(rd("format"))
        entry = Entry(index, sub, rd("text"), fmt, typedef=rd("typedef"))
        if fmt.has_default:
            entry.default = rd("default")
            if fmt.wide:
                entry.default = (entry.default << 16) | rd("default_low")
        if fmt.has_limits:
            entry.minimum, entry.maximum = rd("min"), rd("max")
            if fmt.wide:
                entry.minimum = (entry.minimum << 16) | rd("min_low")
                entry.maximum = (entry.maximum << 16) | rd("max_low")
        if not fmt.is_record:
            entry.address = (rd("addr_high") << 16) | rd("addr_low")
        return entry

    def entry(self, index, sub=0):
        """Description of one entry, or None when the node has no such entry."""
        self.jump(index, sub)
        e = self.view()
        return e if (e.index, e.sub) == (index, sub) else None

    def walk(self, start=0x0000, end=0xFFFF, limit=100000):
        """Every visible entry from `start` to `end` in dictionary order (heads included)."""
        self.jump(start, 0)
        e = self.view()
        seen = 0
        while True:
            if e.index > end:
                return
            if e.index >= start:
                yield e
            seen += 1
            if seen >= limit:
                return
            self.command(CMD_NEXT_SUB)
            n = self.view()
            # The cursor stays on the last entry when nothing follows.
            if (n.index, n.sub) <= (e.index, e.sub):
                return
            e = n
