#!/usr/bin/python3
"""An independent CAN peer on a simulated network: python-can's socketcand interface joins the
bus as an ordinary node and talks to a board with expedited SDO transfers built by hand.

  pycan_sdo.py --port PORT [--channel can0] [--node 3]

Checks: the board's heartbeat is heard; 0x1018 (identity) reads as 4 sub-entries of 32 bits;
0x1017 (producer heartbeat time) is written, read back, and the board's heartbeats then come
at the new period (measured on the frames' own time stamps, which are the run's virtual time);
a data-logger block requested through 0x2700 arrives on 0x780 + node with its length word and a
CRC-16/MODBUS that this script computes itself. Exit status 0 when every check holds.
"""
import argparse
import struct
import sys
import time

import can

TIMEOUT = 10.0  # s of wall clock for one answer; a sanitizer build runs slower than real time


def fail(msg):
    print("pycan_sdo: FAILED: " + msg)
    sys.exit(1)


def wait_for(bus, pred, what):
    end = time.monotonic() + TIMEOUT
    while time.monotonic() < end:
        m = bus.recv(timeout=0.5)
        # The client marks received frames as extended: compare identifiers only.
        if m is not None and pred(m):
            return m
    fail("no " + what)


def sdo(bus, node, request, what):
    index, sub = request[1] | request[2] << 8, request[3]
    bus.send(can.Message(arbitration_id=0x600 + node, data=bytes(request), is_extended_id=False))

    def answer(m):
        return (m.arbitration_id == 0x580 + node and len(m.data) == 8 and m.data[1] | m.data[2] << 8 == index
                and m.data[3] == sub)

    m = wait_for(bus, answer, "SDO answer to " + what)
    if m.data[0] == 0x80:
        fail("%s aborted with 0x%08X" % (what, struct.unpack_from("<I", bytes(m.data), 4)[0]))
    return bytes(m.data)


def upload(bus, node, index, sub):
    """Expedited upload: request 0x40, answer 0x4n with n from the size bits."""
    a = sdo(bus, node, [0x40, index & 0xFF, index >> 8, sub, 0, 0, 0, 0], "read 0x%04X.%d" % (index, sub))
    if a[0] & 0xE0 != 0x40 or not a[0] & 0x02:
        fail("read 0x%04X.%d: not an expedited answer (0x%02X)" % (index, sub, a[0]))
    size = 4 - ((a[0] >> 2) & 3) if a[0] & 0x01 else 4
    return int.from_bytes(a[4:4 + size], "little"), size


def download(bus, node, index, sub, value, size):
    cmd = {1: 0x2F, 2: 0x2B, 4: 0x23}[size]
    data = list(value.to_bytes(size, "little")) + [0] * (4 - size)
    a = sdo(bus, node, [cmd, index & 0xFF, index >> 8, sub] + data, "write 0x%04X.%d" % (index, sub))
    if a[0] != 0x60:
        fail("write 0x%04X.%d: answer 0x%02X" % (index, sub, a[0]))


def crc16_modbus(data):
    """CRC-16/MODBUS over bytes: reflected polynomial 0xA001, start 0xFFFF, no final XOR."""
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def block_upload(bus, node, command):
    """Reserves the block-transfer command word by reading it, writes the command and takes the
    block: the length word (N - 1), N data words, the CRC word, zeros to the end of the frame."""
    upload(bus, node, 0x2700, 0)
    download(bus, node, 0x2700, 0, command, 2)
    words = []
    need = None
    while need is None or len(words) < need:
        m = wait_for(bus, lambda m: m.arbitration_id == 0x780 + node, "block frame")
        if len(m.data) != 8:
            fail("block frame of %d bytes" % len(m.data))
        words += struct.unpack("<4H", bytes(m.data))
        if need is None:
            need = (words[0] & 0xFF) + 1 + 2  # length word, N data words, CRC word
    n = (words[0] & 0xFF) + 1
    data = words[1:1 + n]
    crc = words[1 + n]
    mine = crc16_modbus(b"".join(struct.pack("<H", w) for w in data))
    if crc != mine:
        fail("block CRC 0x%04X, computed 0x%04X" % (crc, mine))
    return data


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--channel", default="can0")
    ap.add_argument("--node", type=int, default=3)
    args = ap.parse_args()
    node = args.node

    bus = can.Bus(interface="socketcand", channel=args.channel, host="127.0.0.1", port=args.port)
    try:
        wait_for(bus, lambda m: m.arbitration_id == 0x700 + node and len(m.data) == 1, "heartbeat of node %d" % node)
        print("pycan_sdo: heartbeat of node %d heard" % node)

        entries, size = upload(bus, node, 0x1018, 0)
        if entries != 4 or size != 1:
            fail("0x1018.0 = %d (%d bytes), expected 4 entries in one byte" % (entries, size))
        identity = []
        for sub in range(1, 5):
            v, size = upload(bus, node, 0x1018, sub)
            if size != 4:
                fail("0x1018.%d has %d bytes" % (sub, size))
            identity.append(v)
        print("pycan_sdo: identity " + " ".join("0x%08X" % v for v in identity))

        download(bus, node, 0x1017, 0, 400, 2)
        v, size = upload(bus, node, 0x1017, 0)
        if v != 400 or size != 2:
            fail("0x1017 reads back %d (%d bytes) after writing 400" % (v, size))
        print("pycan_sdo: 0x1017 written and read back: %d ms" % v)

        # The new period shows on the line: consecutive heartbeats 400 ms apart in virtual time.
        stamps = []
        while len(stamps) < 4:
            m = wait_for(bus, lambda m: m.arbitration_id == 0x700 + node, "heartbeat at the new period")
            stamps.append(m.timestamp)
        gaps = [b - a for a, b in zip(stamps[1:], stamps[2:])]
        if any(abs(g - 0.4) > 0.003 for g in gaps):
            fail("heartbeat gaps %s, expected 0.4 s" % gaps)
        print("pycan_sdo: heartbeat period %s s" % " ".join("%.3f" % g for g in gaps))

        # A block of the data logger's first half: 256 words, CRC checked here.
        if crc16_modbus(b"123456789") != 0x4B37:
            fail("the script's own CRC-16/MODBUS is wrong")
        data = block_upload(bus, node, 2)
        if len(data) != 256:
            fail("block of %d words, expected 256" % len(data))
        print("pycan_sdo: data-logger block of %d words with a matching CRC" % len(data))
    finally:
        bus.shutdown()
    print("pycan_sdo: passed")


if __name__ == "__main__":
    main()
