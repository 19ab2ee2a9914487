"""Reception of one block sent by block transfer on identifier 0x780 + node.

A block of N 16-bit words (1..256) travels as a stream of little-endian words, four per
8-byte frame: the length word N − 1 (only its low byte counts), the N data words, a
CRC-16/MODBUS over the data words (each taken low byte first), then zero words up to the
end of the last frame.
"""

import struct

from .errors import ProtocolError

BLOCK_BASE = 0x780
MAX_BLOCK_WORDS = 256


def crc16_modbus_words(words, crc=0xFFFF):
    """CRC-16/MODBUS over 16-bit words, each taken as its low then its high byte."""
    for w in words:
        crc ^= w & 0xFFFF
        for _ in range(16):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


class BlockReceiver:
    """Collects the frames of one block; `feed` returns True once the block is complete."""

    def __init__(self, expected_words=None):
        if expected_words is not None and not 1 <= expected_words <= MAX_BLOCK_WORDS:
            raise ValueError("a block holds 1..256 words")
        self.expected = expected_words
        self.words = None          # data words once the length word has arrived
        self.length = None
        self.crc = None
        self.frames = 0

    def feed(self, data):
        if len(data) != 8:
            raise ProtocolError("block-transfer frame of %d bytes (8 expected)" % len(data))
        self.frames += 1
        for w in struct.unpack("<4H", data):
            if self.length is None:
                n = (w & 0xFF) + 1
                if self.expected is not None and n != self.expected:
                    raise ProtocolError("block announces %d words, %d expected"
                                        % (n, self.expected))
                self.length = n
                self.words = []
            elif len(self.words) < self.length:
                self.words.append(w)
            elif self.crc is None:
                self.crc = w
                calc = crc16_modbus_words(self.words)
                if calc != w:
                    raise ProtocolError("block CRC 0x%04X, computed 0x%04X" % (w, calc))
            elif w != 0:
                raise ProtocolError("non-zero fill word 0x%04X after the block's CRC" % w)
        return self.crc is not None


def receive_block(rx, node, expected_words, timeout):
    """Data words of the next block from `node`; `timeout` bounds the wait for each frame."""
    can_id = BLOCK_BASE + node
    blk = BlockReceiver(expected_words)
    while True:
        f = rx.wait_for(lambda f: f.can_id == can_id, timeout,
                        "block-transfer frame %d from node %d" % (blk.frames + 1, node))
        if blk.feed(f.data):
            return blk.words
