"""Seeds of the receive-dispatch fuzzers: sequences of frames as the network carries them.

Each record: control byte (bit 0 line, bit 1 a millisecond of 1 ms work after the frame, bit 2 a
background pass after it), identifier (2 bytes, low first), length code, the data bytes.
"""
import os
import struct
import sys


def rec(line, ident, data, ms=True, bg=False):
    ctl = (line & 1) | (2 if ms else 0) | (4 if bg else 0)
    return struct.pack("<BHB", ctl, ident, len(data)) + bytes(data)


def sdo_write(node, index, sub, value, size=4):
    cmd = 0x23 | ((4 - size) << 2)
    return [cmd, index & 0xFF, index >> 8, sub] + list(struct.pack("<I", value))


def sdo_read(node, index, sub):
    return [0x40, index & 0xFF, index >> 8, sub, 0, 0, 0, 0]


SEEDS = {
    # Status, fault and alarm PDOs of the master's units, and the master's own PDOs.
    "unit_pdos": b"".join(rec(l, 0x180 + n, [0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88])
                           + rec(l, 0x280 + n, [0] * 8) + rec(l, 0x380 + n, [0xFF] * 8)
                           for l in (0, 1) for n in (3, 4, 5, 6, 8, 9, 10, 11, 16, 18, 20)),
    "master_pdos": rec(0, 0x181, [0x18, 0, 0, 0, 0, 0, 0, 1]) + rec(0, 0x281, [64, 0, 0, 0, 12, 0, 0, 0])
                   + rec(1, 0x381, [100, 100, 200, 200, 0, 0, 0, 0]),
    # The tool: reads, writes, a mapping change, browsing and a save of block (RW, 5).
    "tool_sdo": rec(0, 0x601, sdo_read(1, 0x1000, 0)) + rec(0, 0x601, sdo_read(1, 0x1018, 1))
                + rec(0, 0x601, sdo_write(1, 0x5010, 5, 1500, 2))
                + rec(0, 0x601, sdo_write(1, 0x1A00, 1, 0x50010110))
                + rec(0, 0x601, sdo_write(1, 0x2080, 1, 1, 2))
                + rec(0, 0x601, sdo_write(1, 0x2080, 1, 0x0157, 2), bg=True),
    # NMT to all nodes and to this one, heartbeats of peers, a short block transfer.
    "nmt_heartbeat": rec(0, 0x000, [0x01, 0]) + rec(1, 0x000, [0x80, 1]) + rec(0, 0x703, [5])
                     + rec(1, 0x70B, [0x7F]) + rec(0, 0x000, [0x82, 1], bg=True),
    "block": rec(0, 0x601, sdo_write(1, 0x2700, 0, 1, 2)) + rec(0, 0x781, [1, 0, 0x34, 0x12, 0x78, 0x56, 0, 0]),
}


def main(out):
    d = os.path.join(out, "seeds")
    os.makedirs(d, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
