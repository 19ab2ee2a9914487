import io
import os
import tempfile
import unittest

from fake_node import FakeNode, FakeTransport, crc16_modbus_bytes
from servicetool import (SdoClient, Receiver, upload_channel, crc16_modbus_words, BlockReceiver,
                         ProtocolError, ToolTimeout, BusyError, EXIT_PROTOCOL)
from servicetool.cli import main


class Crc(unittest.TestCase):
    def test_check_values(self):
        self.assertEqual(crc16_modbus_bytes(b"123456789"), 0x4B37)   # the catalogued check
        rows = [  # (name, words)
            ("single zero word", [0x0000]),
            ("one word", [0x1234]),
            ("a block of 256", [(i * 7919) & 0xFFFF for i in range(256)]),
        ]
        for name, words in rows:
            with self.subTest(name):
                raw = b"".join(w.to_bytes(2, "little") for w in words)
                self.assertEqual(crc16_modbus_words(words), crc16_modbus_bytes(raw))

    def test_one_word_block_is_one_frame(self):
        # Length word 0, the word, its CRC, one zero word.
        crc = crc16_modbus_bytes(b"\x34\x12")
        blk = BlockReceiver(1)
        self.assertTrue(blk.feed(bytes([0, 0, 0x34, 0x12, crc & 0xFF, crc >> 8, 0, 0])))
        self.assertEqual(blk.words, [0x1234])


def logging_node():
    n = FakeNode(node_id=4)
    n.dlog[0] = [100000 * s - 3 for s in range(256)]          # 32-bit channel
    n.dlog[5] = [-(s + 1) for s in range(256)]                # 16-bit channel, negative
    n.first_point_written = 10
    return n


class DataLoggerUpload(unittest.TestCase):
    def setUp(self):
        self.node = logging_node()
        self.t = FakeTransport(self.node)
        self.sdo = SdoClient(Receiver(self.t), 4, timeout=0.2)

    def test_channel_comes_back_oldest_first(self):
        for ch in (0, 5):
            with self.subTest(channel=ch):
                want = [self.node.dlog[ch][(10 + s) & 0xFF] for s in range(256)]
                self.assertEqual(upload_channel(self.sdo, ch), want)
                self.assertEqual(self.node.buff_num, ch)
        # Each half was asked for after reserving the interface with a read of 0x2700 (reads
        # repeat while the previous half is still finishing).
        cmds = [(f.data[0] >> 5, f.data[4]) for f in self.t.sent if f.data[1:3] == b"\x00\x27"]
        self.assertEqual([c for c in cmds if c[0] == 1], [(1, 2), (1, 3)] * 2)
        self.assertTrue(all(cmds[i - 1][0] == 2 for i, c in enumerate(cmds) if c[0] == 1))

    def test_faulty_blocks_are_reported(self):
        rows = [  # (name, fault, error)
            ("bad CRC", "crc", ProtocolError),
            ("announced length differs", "length", ProtocolError),
            ("frame lost", "drop", (ProtocolError, ToolTimeout)),
        ]
        for name, fault, error in rows:
            with self.subTest(name):
                self.node.bt_fault = fault
                with self.assertRaises(error):
                    upload_channel(self.sdo, 0, block_timeout=0.1)
                self.t.sleep(0.01)

    def test_reserved_interface_is_busy(self):
        self.node.vars["bt_cmd"] = 0x8000     # another tool holds it
        with self.assertRaises(BusyError):
            upload_channel(self.sdo, 0, reserve_timeout=0.05)

    def test_cli_writes_csv(self):
        self.node.vars["v_5150_3"] = 0x30000001
        self.node.add(0x5150, 3, 0x0C80 | (1 << 14), 0x30000001)   # u32 rw: selector of ch 0
        self.node.add(0x5150, 8, 0x0C80 | (1 << 14), 0)            # channel 5 is off
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "log.csv")
            rc = main(["--node", "4", "dlog", "0,5", "-o", path, "--list", "0x5150.3",
                       "--rate", "1000"], out=io.StringIO(), transport=self.t)
            self.assertEqual(rc, 0)
            with open(path) as f:
                lines = f.read().splitlines()
        self.assertEqual(len(lines), 257)
        self.assertEqual(lines[0], "sample,time_s,ch0(0x3000.1),ch5(off)")
        self.assertEqual(lines[1], "0,0,%d,%d" % (1000000 - 3, -11))
        self.assertEqual(lines[256], "255,0.255,%d,%d" % (900000 - 3, -10))

    def test_cli_exit_status_on_crc_error(self):
        self.node.bt_fault = "crc"
        rc = main(["--node", "4", "dlog", "0", "-o", "-"], out=io.StringIO(), transport=self.t,
                  err=io.StringIO())
        self.assertEqual(rc, EXIT_PROTOCOL)


if __name__ == "__main__":
    unittest.main()
