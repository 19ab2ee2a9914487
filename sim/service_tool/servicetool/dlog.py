"""Upload of data-logger channels by block transfer, and their CSV form.

The logger holds 256 samples of 32 bits per channel. One channel is uploaded in two blocks
of 256 words through the block-transfer command word 0x2700:
  1. select the channel in the read-out word 0x5151 (bits 28-31, and bits 24-25 for the
     boards that read only those), without a request in bits 0-15;
  2. read 0x2700: an answer of 0 reserves the interface for the tool;
  3. write 2: the node copies the channel's samples, oldest first, into its upload buffer and
     sends its first half (samples 0-127); write 3 (after reserving again) sends the second
     half (samples 128-255) of the same copy.
Each sample is two words, low half first, and is signed (16-bit channels are stored
sign-extended).
"""

import csv

from .block import receive_block
from .errors import BusyError
from .sdo import to_signed

BT_COMMAND = 0x2700
READOUT_WORD = 0x5151
BT_FREE, BT_DATALOG1, BT_DATALOG2, BT_BUSY = 0, 2, 3, 0x8000
SAMPLES = 256
CHANNELS = 16


def select_channel(sdo, channel):
    if not 0 <= channel < CHANNELS:
        raise ValueError("data-logger channel must be 0..15")
    sdo.write(READOUT_WORD, 0, (channel << 28) | ((channel & 3) << 24))


def reserve(sdo, timeout, poll_interval=0.005):
    """Reserves the block-transfer interface (a read of 0x2700 that answers 0).

    A running transfer returns the word to 0 within a millisecond of its end; another tool's
    reservation expires after several seconds. BusyError when it stays taken for `timeout`.
    """
    t = sdo.rx.transport
    deadline = t.now() + timeout
    while True:
        word = sdo.read(BT_COMMAND, 0)
        if word == BT_FREE:
            return
        if t.now() >= deadline:
            raise BusyError("block-transfer interface of node %d stays busy (0x2700 = 0x%04X)"
                            % (sdo.node, word))
        t.sleep(poll_interval)


def upload_half(sdo, command, block_timeout, reserve_timeout):
    reserve(sdo, reserve_timeout)
    rx = sdo.rx
    rx.discard(lambda f: f.can_id == 0x780 + sdo.node)
    sdo.write(BT_COMMAND, 0, command, size=2)
    return receive_block(rx, sdo.node, 256, block_timeout)


def upload_channel(sdo, channel, block_timeout=1.0, reserve_timeout=2.0):
    """The 256 samples of one channel, oldest first, as signed 32-bit integers."""
    select_channel(sdo, channel)
    words = upload_half(sdo, BT_DATALOG1, block_timeout, reserve_timeout)
    words += upload_half(sdo, BT_DATALOG2, block_timeout, reserve_timeout)
    return [to_signed(words[2 * i] | (words[2 * i + 1] << 16), 32) for i in range(SAMPLES)]


def write_csv(out, channels, columns, selectors=None, rate=None):
    """CSV: a `sample` column (and `time_s` with a sampling rate), one column per channel.

    `columns` are lists of samples in the order of `channels`; a channel's heading names the
    entry it logs when `selectors` ((index << 16) | sub per channel) are given.
    """
    w = csv.writer(out, lineterminator="\n")
    head = ["sample"] + (["time_s"] if rate else [])
    for i, ch in enumerate(channels):
        name = "ch%d" % ch
        if selectors is not None:
            sel = selectors[i]
            name += "(0x%04X.%d)" % (sel >> 16, sel & 0xFF) if sel else "(off)"
        head.append(name)
    w.writerow(head)
    n = min(len(c) for c in columns) if columns else 0
    for s in range(n):
        row = [s] + (["%.9g" % (s / float(rate))] if rate else [])
        w.writerow(row + [c[s] for c in columns])
