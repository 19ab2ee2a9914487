"""An in-process stand-in of one board's CAN node for the tool's tests.

It follows the node's own rules: an expedited SDO server that answers from each entry's
format word, the browsing cursor of 0x2080, the block-transfer command word 0x2700 with the
data logger's upload buffer, the drive interface 0x2506 over a 50-record event log, NMT and
heartbeats. It is deliberately written apart from the client: its frames are built
byte by byte and its CRC is computed over bytes, so that the two check each other.

`FakeTransport` joins the client to the node on virtual time: a receive that finds nothing
runs the node's millisecond work until an answer appears or the time-out has passed.
"""

import collections
import struct

RO, RW, WP, SWP = 0, 1, 2, 3


# ---- format words, built from the field layout of the dictionary tables -----------------

def fmt_int(kind, access=RW, limits=False):
    code = {"u8": 0, "i8": 1, "u16": 2, "i16": 3, "u32": 4, "i32": 5}[kind]
    return (access << 14) | 0x0800 | (code << 8) | (0 if limits else 0x0080)


def fmt_q(kind, q, scale=0, access=RW):
    code = {"qi16": 0, "qi32": 1, "qu16": 2, "qu32": 3}[kind]
    return (access << 14) | (1 << 12) | (code << 10) | (scale << 5) | q


def fmt_bits(offset, width, access=RW):
    return (access << 14) | (2 << 12) | (width << 4) | offset


def fmt_float(access=RW):
    return (access << 14) | (3 << 12)   # absolute float, no unit


def crc16_modbus_bytes(data):
    """CRC-16/MODBUS over a byte string, bit by bit, least significant bit first."""
    crc = 0xFFFF
    for byte in data:
        for bit in range(8):
            mix = (crc ^ (byte >> bit)) & 1
            crc >>= 1
            if mix:
                crc ^= 0xA001
    return crc


class Item:
    """One entry: format word, text number, variable name, default/min/max, type word."""

    def __init__(self, index, sub, fmt, var=None, default=0, minimum=0, maximum=0, text=0,
                 typedef=1):
        self.index, self.sub, self.fmt, self.var = index, sub, fmt, var
        self.default, self.minimum, self.maximum = default, minimum, maximum
        self.text, self.typedef = text, typedef

    @property
    def head(self):
        return self.fmt < 256

    def length(self):
        f = self.fmt
        if (f >> 14) == 0 or self.head:
            return 3
        cls = (f >> 12) & 3
        if cls == 2:
            return 4
        if cls == 3:
            return 9
        if cls == 0:
            if f & (1 << 10):
                return 5 if f & 0x80 else 9
            return 4 if f & 0x80 else 6
        return 9 if f & (1 << 10) else 6


class FakeNode:
    def __init__(self, node_id=1):
        self.node_id = node_id
        self.items = {}
        self.vars = collections.defaultdict(int)
        self.out = collections.deque()        # frames the node has put on the bus
        self.ms = 0
        self.state = 127
        self.protect_bit = 0
        self.secret_protect_bit = 0
        self.sdo_silent = False
        self.sdo_noise = []                   # frames sent before the next SDO answer
        self.bt_fault = None                  # None, "crc", "drop", "length"
        self.resets = 0
        self.reinit_requests = 0
        # data logger: 16 channels of 256 samples
        self.dlog = [[0] * 256 for _ in range(16)]
        self.first_point_written = 0
        self.buff_num = 0
        self.upload_buff = [0] * 512          # 16-bit words
        self._bt_prev = 0
        # event log: 50 records of (number, time, code)
        self.log = [(0, 0, 0)] * 50
        self.log_last = 0
        self.log_num = 0
        self.hour_meters = {1: 12345, 2: 678}
        self.storage_done = []                # (command, range, class) in the order executed
        self.drv_time_sec = 0
        self._install_stack()

    # ---- dictionary ---------------------------------------------------------------

    def add(self, index, sub, fmt, value=None, **kw):
        var = kw.pop("var", "v_%04X_%d" % (index, sub))
        self.items[(index, sub)] = Item(index, sub, fmt, var, **kw)
        if value is not None:
            self.vars[var] = value

    def add_record(self, index, count, text=0, typedef=1):
        self.items[(index, 0)] = Item(index, 0, count, None, text=text, typedef=typedef)

    def _install_stack(self):
        self.add(0x1000, 0, fmt_int("u32", RO), 0x00020192, text=1)
        self.add(0x1017, 0, fmt_int("u16", WP), 1000, default=1000, text=7)
        self.add_record(0x1018, 4, text=8)
        for s, v in enumerate((0x0000ABCD, 0x1921, 0x00010002, 0x12345678), 1):
            self.add(0x1018, s, fmt_int("u32", RO), v, text=8 + s)
        self.add(0x2000, 0, fmt_int("u16", WP, limits=True), 1, default=1, minimum=1,
                 maximum=127, text=32)
        self.add_record(0x2080, 14, text=47)
        for s in range(1, 15):
            self.add(0x2080, s, fmt_int("u16", RW if s <= 3 else RO), 0, text=47 + s,
                     var="view%d" % s)
        self.add_record(0x2506, 4, text=80)
        for s in range(1, 5):
            self.add(0x2506, s, fmt_int("i32", RW), 0, text=80 + s, var="drv%d" % s)
        self.add(0x2700, 0, fmt_int("u16", RW), 0, text=74, var="bt_cmd")
        self.add(0x5151, 0, fmt_int("u32", RW), 0, text=90, var="readout")
        self._cursor = (0x1000, 0)

    def _keys(self):
        return sorted(self.items)

    def _find(self, index, sub):
        return self.items.get((index, sub))

    def _count(self, index):
        head = self.items.get((index, 0))
        return head.fmt if head is not None and head.head else 0

    # ---- frames -------------------------------------------------------------------

    def _emit(self, can_id, data):
        self.out.append((can_id, bytes(data)))

    def on_frame(self, can_id, data):
        """Receive interrupt."""
        if can_id == 0x000:
            self._nmt(data)
        elif can_id == 0x600 + self.node_id:
            self._sdo(bytes(data))

    def _nmt(self, data):
        if data[1] not in (0, self.node_id):
            return
        cmd = data[0]
        if cmd == 0x01:
            self.state = 5
        elif cmd == 0x02:
            self.state = 4
        elif cmd == 0x80:
            self.state = 127
        elif cmd == 0x81:
            self.resets += 1
        elif cmd == 0x82:
            self.reinit_requests += 1

    def _answer(self, data):
        while self.sdo_noise:
            self._emit(*self.sdo_noise.pop(0))
        if not self.sdo_silent:
            self._emit(0x580 + self.node_id, data)

    def _abort(self, index, sub, code):
        self._answer(bytes([0x80, index & 0xFF, index >> 8, sub]) + code.to_bytes(4, "little"))

    def _sdo(self, data):
        cs = data[0] >> 5
        index, sub = data[1] | (data[2] << 8), data[3]
        if cs not in (1, 2):
            return self._abort(index, sub, 0x05040001)
        if not any(k[0] == index for k in self.items):
            return self._abort(index, sub, 0x06020000)
        it = self._find(index, sub)
        if it is None:
            return self._abort(index, sub, 0x06090011)
        if cs == 2:
            value, size = self._upload_value(it)
            cmd = 0x43 + 4 * (4 - size)
            self._answer(bytes([cmd, data[1], data[2], sub]) + value.to_bytes(4, "little"))
            self._callback(index, 0)
            return
        acc = it.fmt >> 14
        if it.head or acc == RO:
            return self._abort(index, sub, 0x06010002)
        if acc in (WP, SWP) and self.protect_bit:
            return self._abort(index, sub, 0x08000022)
        if acc == SWP and self.secret_protect_bit:
            return self._abort(index, sub, 0x08000020)
        self._store(it, data[4:8])
        self._answer(bytes([0x60, data[1], data[2], sub, 0, 0, 0, 0]))
        self._callback(index, 1)

    def _upload_value(self, it):
        f = it.fmt
        if it.head:
            return f, 1
        v = self.vars[it.var]
        cls = (f >> 12) & 3
        if cls == 2:
            width, off = (f >> 4) & 15, f & 15
            return (v >> off) & ((1 << width) - 1), 1
        if cls == 3:
            return v & 0xFFFFFFFF, 4
        if cls == 1:
            return (v & 0xFFFFFFFF, 4) if f & 0x400 else (v & 0xFFFF, 2)
        size_code = (f >> 9) & 3
        if size_code == 0:
            return v & 0xFF, 1
        if size_code == 1:
            return v & 0xFFFF, 2
        return v & 0xFFFFFFFF, 4

    def _store(self, it, b):
        f = it.fmt
        cls = (f >> 12) & 3
        if cls == 2:
            width, off = (f >> 4) & 15, f & 15
            mask = 0xFF >> (8 - width)
            old = self.vars[it.var]
            self.vars[it.var] = (old & ~(mask << off) & 0xFFFF) | ((b[0] & mask) << off)
        elif cls == 3 or (cls == 1 and f & 0x400) or (cls == 0 and (f >> 9) & 3 == 2):
            self.vars[it.var] = b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24)
        elif cls == 0 and (f >> 9) & 3 == 0:
            self.vars[it.var] = b[0]
        elif cls == 0 and (f >> 9) & 3 == 3:
            pass
        else:
            self.vars[it.var] = b[0] | (b[1] << 8)

    def _callback(self, index, par):
        if index == 0x2700 and par == 0 and self.vars["bt_cmd"] == 0:
            self.vars["bt_cmd"] = 0x8000
        if index == 0x5151 and par == 1:
            w = self.vars["readout"]
            self.buff_num = (w >> 28) & 15 if w >= 0x10000000 else (w >> 24) & 3

    # ---- millisecond work -----------------------------------------------------------

    def tick(self):
        self.ms += 1
        self._browse()
        self._block_transfer()
        self._drive_interface()
        self._storage()
        period = self.vars["v_1017_0"]
        if period and self.ms % period == 0:
            self._emit(0x700 + self.node_id, [self.state])
            if self.state == 127:
                self.state = 5

    def _refresh(self):
        index, sub = self._cursor
        it = self.items[self._cursor]
        view = self.vars
        view["view2"], view["view3"] = index, sub
        view["view4"], view["view5"] = it.text, it.fmt
        n = it.length()
        if n == 4:
            view["view8"] = it.default & 0xFFFF
        elif n == 5:
            view["view11"], view["view8"] = it.default & 0xFFFF, (it.default >> 16) & 0xFFFF
        elif n == 6:
            view["view8"], view["view6"], view["view7"] = (
                it.default & 0xFFFF, it.minimum & 0xFFFF, it.maximum & 0xFFFF)
        elif n == 9:
            for lo, hi, v in ((11, 8, it.default), (9, 6, it.minimum), (10, 7, it.maximum)):
                view["view%d" % lo], view["view%d" % hi] = v & 0xFFFF, (v >> 16) & 0xFFFF
        if not it.head:
            addr = 0x20000000 + 4 * self._keys().index(self._cursor)
            view["view12"], view["view13"] = addr & 0xFFFF, addr >> 16
        view["view14"] = self.items[(index, 0)].typedef if (index, 0) in self.items else it.typedef

    def _indices(self):
        return sorted({k[0] for k in self.items})

    def _browse(self):
        cmd = self.vars["view1"]
        if not 1 <= cmd <= 5:
            return
        idx = self._indices()
        index, sub = self._cursor
        pos = idx.index(index)
        if cmd == 1 or (cmd == 3 and sub >= self._count(index)):
            if pos + 1 < len(idx):
                self._cursor = (idx[pos + 1], 0)
        elif cmd == 2 or (cmd == 4 and sub == 0):
            if pos > 0:
                self._cursor = (idx[pos - 1], 0)
        elif cmd == 3:
            self._cursor = (index, sub + 1)
        elif cmd == 4:
            self._cursor = (index, sub - 1)
        else:
            want, want_sub = self.vars["view2"], self.vars["view3"]
            below = [i for i in idx if i <= want]
            found = below[-1] if below else idx[0]
            cnt = self._count(found)
            self._cursor = (found, want_sub if 0 < want_sub <= cnt else 0)
        self._refresh()
        self.vars["view1"] = 0x8000

    def _storage(self):
        """Background work of the command word: commands 6-8 on a block (range, class)."""
        word = self.vars["view1"]
        cmd, rng, cls = word & 15, (word >> 4) & 15, (word >> 8) & 15
        if cmd not in (6, 7, 8):
            return
        if 1 <= rng <= 5 and 1 <= cls <= 3:
            self.storage_done.append((cmd, rng, cls))
        self.vars["view1"] = 0

    def _block_transfer(self):
        cmd = self.vars["bt_cmd"]
        entered = cmd != self._bt_prev
        self._bt_prev = cmd
        if cmd in (2, 3) and entered:
            if cmd == 2:
                ch = self.dlog[self.buff_num]
                order = [(self.first_point_written + s) & 0xFF for s in range(256)]
                for i, s in enumerate(order):
                    v = ch[s] & 0xFFFFFFFF
                    self.upload_buff[2 * i], self.upload_buff[2 * i + 1] = v & 0xFFFF, v >> 16
            words = self.upload_buff[:256] if cmd == 2 else self.upload_buff[256:]
            self._send_block(words)
        elif cmd in (2, 3):
            self.vars["bt_cmd"] = 0      # the transfer went out in the previous millisecond

    def _send_block(self, words):
        raw = b"".join(struct.pack("<H", w) for w in words)
        crc = crc16_modbus_bytes(raw)
        if self.bt_fault == "crc":
            crc ^= 0x0100
        length = len(words) - 1 + (1 if self.bt_fault == "length" else 0)
        stream = [length] + list(words) + [crc]
        stream += [0] * (-len(stream) % 4)
        frames = [stream[i:i + 4] for i in range(0, len(stream), 4)]
        if self.bt_fault == "drop":
            del frames[len(frames) // 2]
        for fr in frames:
            self._emit(0x780 + self.node_id, struct.pack("<4H", *fr))

    # ---- event log and drive interface ----------------------------------------------

    def log_event(self, code):
        self.log_num = (self.log_num + 1) & 0xFFFF
        self.log_last = 0 if self.log_last >= 49 else self.log_last + 1
        self.log[self.log_last] = (self.log_num, 0x1000000 + self.ms, code)

    def _log_read(self, k):
        i = self.log_last - k
        return self.log[i + 50 if i < 0 else i]

    def _drive_interface(self):
        v = self.vars
        req = v["drv1"]
        seconds = self.ms // 1000
        age = seconds - self.drv_time_sec
        if v["drv2"] != 0 and age < 10:
            return
        v["drv2"] = 0
        cmd, arg = (req >> 16) & 0xFFFF, req & 0xFFFF
        if cmd == 1:
            num, time, code = self._log_read(arg) if arg < 50 else (0xDEAD, 0xDEAD, 0xDEAD)
            v["drv4"], v["drv3"] = time, (num << 16) | code
            v["drv2"], self.drv_time_sec = req, seconds
        elif cmd in (3, 5):
            self.hour_meters[1 if cmd == 3 else 2] = 0
        elif cmd == 10:
            self.log = [(0, 0, 0)] * 50
            self.log_last = self.log_num = 0
            v["drv3"] = v["drv4"] = 0
            v["drv2"], self.drv_time_sec = req, seconds
        v["drv1"] = 0


class FakeTransport:
    """The transport calls of the tool over a FakeNode, on virtual time (1 ms steps)."""

    def __init__(self, node):
        self.node = node
        self.sent = []

    def send(self, frame):
        self.sent.append(frame)
        self.node.on_frame(frame.can_id, frame.data)

    def _frame(self):
        from servicetool.transport import Frame
        can_id, data = self.node.out.popleft()
        return Frame(can_id, data, self.now())

    def recv(self, timeout):
        end = self.node.ms + max(1, int(round(timeout * 1000)))
        while not self.node.out and self.node.ms < end:
            self.node.tick()
        return self._frame() if self.node.out else None

    def now(self):
        return self.node.ms / 1000.0

    def sleep(self, seconds):
        for _ in range(max(1, int(round(seconds * 1000)))):
            self.node.tick()
