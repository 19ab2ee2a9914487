import io
import struct
import unittest

from fake_node import FakeNode, FakeTransport, fmt_int, fmt_q, fmt_bits, fmt_float, RO, WP, SWP
from servicetool import SdoClient, SdoAbort, ToolTimeout, Frame, Receiver, EXIT_ABORT, EXIT_TIMEOUT
from servicetool.cli import main


def node_with_entries():
    n = FakeNode(node_id=5)
    n.add(0x3000, 0, fmt_int("u8"), 0xA7)
    n.add(0x3001, 0, fmt_int("i16"), 0xFF85)                 # -123 in its 16-bit variable
    n.add(0x3002, 0, fmt_int("u32"), 0xDEADBEEF)
    n.add(0x3003, 0, fmt_bits(4, 3), 0b1011_0101_1111, var="word")   # bits 6..4 = 0b101
    n.add(0x3004, 0, fmt_bits(0, 4), var="word")                     # shares the variable
    n.add(0x3005, 0, fmt_q("qi32", 24), 0xFF800000)          # -0.5 in IQ24
    n.add(0x3006, 0, fmt_q("qu16", 8), 0x0280)               # 2.5 in Q8
    n.add(0x3007, 0, fmt_float(), struct.unpack("<I", struct.pack("<f", 1.25))[0])
    n.add(0x3008, 0, fmt_int("u16", RO), 77)
    n.add(0x3009, 0, fmt_int("u16", WP), 1)
    n.add(0x300A, 0, fmt_int("u16", SWP), 1)
    return n


class SdoReadWrite(unittest.TestCase):
    def setUp(self):
        self.node = node_with_entries()
        self.t = FakeTransport(self.node)
        self.sdo = SdoClient(Receiver(self.t), 5, timeout=0.5)

    def test_upload_by_format(self):
        rows = [  # (name, index, sub, value, bytes in the answer)
            ("u8 low byte", 0x3000, 0, 0xA7, 1),
            ("i16 two bytes", 0x3001, 0, 0xFF85, 2),
            ("u32 four bytes", 0x3002, 0, 0xDEADBEEF, 4),
            ("bit field 3 at 4", 0x3003, 0, 0b101, 1),
            ("bit field 4 at 0", 0x3004, 0, 0b1111, 1),
            ("qi32", 0x3005, 0, 0xFF800000, 4),
            ("qu16", 0x3006, 0, 0x0280, 2),
            ("float bit pattern", 0x3007, 0, 0x3FA00000, 4),
            ("record head count", 0x1018, 0, 4, 1),
            ("record member", 0x1018, 2, 0x1921, 4),
        ]
        for name, index, sub, value, size in rows:
            with self.subTest(name):
                self.assertEqual(self.sdo.upload_raw(index, sub), (value, size))
        # Requests go to 0x600 + node with command 0x40.
        self.assertEqual(self.t.sent[0], Frame(0x605, bytes([0x40, 0x00, 0x30, 0, 0, 0, 0, 0])))

    def test_download_then_upload(self):
        rows = [  # (name, index, value written, size, value read back)
            ("u8", 0x3000, 0x5A, 1, 0x5A),
            ("i16 negative", 0x3001, -2, 2, 0xFFFE),
            ("u32", 0x3002, 0x01020304, 4, 0x01020304),
            ("bit field keeps other bits", 0x3003, 0b110, 1, 0b110),
            ("wp entry while unprotected", 0x3009, 1234, 2, 1234),
        ]
        for name, index, value, size, back in rows:
            with self.subTest(name):
                self.sdo.write(index, 0, value, size)
                self.assertEqual(self.sdo.read(index), back)
        # The bit-field write left the neighbouring 4-bit field alone.
        self.assertEqual(self.sdo.read(0x3004), 0b1111)
        # A 2-byte download says so in its command byte.
        wp_writes = [f.data[0] for f in self.t.sent if f.data[1:3] == b"\x09\x30"]
        self.assertEqual(wp_writes[0], 0x2B)

    def test_aborts_carry_code_and_meaning(self):
        self.node.protect_bit = 1
        rows = [  # (name, operation, index, sub, code)
            ("no such index", "read", 0x4000, 0, 0x06020000),
            ("no such sub-index", "read", 0x1018, 9, 0x06090011),
            ("read-only", "write", 0x3008, 0, 0x06010002),
            ("record head", "write", 0x1018, 0, 0x06010002),
            ("write-protected", "write", 0x3009, 0, 0x08000022),
        ]
        for name, op, index, sub, code in rows:
            with self.subTest(name):
                with self.assertRaises(SdoAbort) as cm:
                    if op == "read":
                        self.sdo.read(index, sub)
                    else:
                        self.sdo.write(index, sub, 1)
                self.assertEqual(cm.exception.code, code)
                self.assertIn("0x%08X" % code, str(cm.exception))
        self.assertEqual(self.sdo.read(0x3009), 1)   # refused writes changed nothing
        self.node.protect_bit, self.node.secret_protect_bit = 0, 1
        with self.assertRaises(SdoAbort) as cm:
            self.sdo.write(0x300A, 0, 2)
        self.assertIn("secret-protected", str(cm.exception))

    def test_unrelated_answers_are_skipped(self):
        # A late answer for another entry and a heartbeat arrive before the real answer.
        self.node.sdo_noise = [(0x585, bytes([0x43, 0x00, 0x10, 0, 1, 2, 3, 4])),
                               (0x705, bytes([5]))]
        self.assertEqual(self.sdo.read(0x3002), 0xDEADBEEF)

    def test_silent_node_times_out_within_the_bound(self):
        self.node.sdo_silent = True
        start = self.t.now()
        with self.assertRaises(ToolTimeout):
            self.sdo.read(0x3002)
        self.assertAlmostEqual(self.t.now() - start, 0.5, delta=0.002)

    def test_value_range_is_checked_before_sending(self):
        with self.assertRaises(ValueError):
            self.sdo.write(0x3000, 0, 0x100, 1)
        self.assertEqual(self.t.sent, [])


class SdoCommandLine(unittest.TestCase):
    def run_cli(self, node, *argv):
        out = io.StringIO()
        rc = main(["--node", "5", "--timeout", "0.2"] + list(argv), out=out,
                  transport=FakeTransport(node), err=io.StringIO())
        return rc, out.getvalue()

    def test_read_write_and_exit_status(self):
        node = node_with_entries()
        self.assertEqual(self.run_cli(node, "read", "0x3001", "--type", "i16"),
                         (0, "0x3001.0 = -123\n"))
        self.assertEqual(self.run_cli(node, "write", "0x3005", "0.25", "--type", "q24")[0], 0)
        self.assertEqual(node.vars["v_3005_0"], 0x00400000)
        self.assertEqual(self.run_cli(node, "read", "0x1018.2"), (0, "0x1018.2 = 6433 (0x00001921)\n"))
        self.assertEqual(self.run_cli(node, "write", "0x3008", "1")[0], EXIT_ABORT)
        node.sdo_silent = True
        self.assertEqual(self.run_cli(node, "read", "0x3000")[0], EXIT_TIMEOUT)


if __name__ == "__main__":
    unittest.main()
