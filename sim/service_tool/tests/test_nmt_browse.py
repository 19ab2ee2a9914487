import io
import unittest

from fake_node import FakeNode, FakeTransport, fmt_int, fmt_q, fmt_bits, fmt_float, RO, RW, WP, SWP
from servicetool import Browser, SdoClient, Receiver, send_nmt, wait_heartbeat, ToolTimeout
from servicetool.cli import main


class Nmt(unittest.TestCase):
    def test_commands_reach_the_addressed_node(self):
        node = FakeNode(node_id=3)
        t = FakeTransport(node)
        rows = [  # (name, command, node ID in the frame, state after, resets, re-inits)
            ("stop", "stop", 3, 4, 0, 0),
            ("pre-operational", "preop", 3, 127, 0, 0),
            ("start to all", "start", 0, 5, 0, 0),
            ("another node", "stop", 4, 5, 0, 0),
            ("reset node", "reset-node", 3, 5, 1, 0),
            ("reset communication keeps the state", "reset-comm", 0, 5, 1, 1),
        ]
        for name, cmd, target, state, resets, reinits in rows:
            with self.subTest(name):
                send_nmt(t, cmd, target)
                self.assertEqual(t.sent[-1].can_id, 0x000)
                self.assertEqual(t.sent[-1].data[1], target)
                self.assertEqual((node.state, node.resets, node.reinit_requests),
                                 (state, resets, reinits))
        self.assertEqual([f.data[0] for f in t.sent], [0x02, 0x80, 0x01, 0x02, 0x81, 0x82])

    def test_wait_for_heartbeat_state(self):
        node = FakeNode(node_id=3)
        t = FakeTransport(node)
        send_nmt(t, "stop", 3)
        # Heartbeat every 1000 ms: the next one reports the stopped state.
        self.assertEqual(wait_heartbeat(t, 3, 1.5), 4)
        self.assertAlmostEqual(t.now(), 1.0, delta=0.002)
        node.vars["v_1017_0"] = 0
        with self.assertRaises(ToolTimeout):
            wait_heartbeat(t, 3, 1.5)

    def test_cli(self):
        node = FakeNode(node_id=2)
        out = io.StringIO()
        rc = main(["--node", "2", "nmt", "stop", "--wait"], out=out, transport=FakeTransport(node))
        self.assertEqual(rc, 0)
        self.assertEqual(out.getvalue(), "NMT stop sent to node 2\nnode 2 heartbeat: stopped\n")


def browsing_node():
    n = FakeNode(node_id=1)
    n.add(0x3000, 0, fmt_int("i16", RW, limits=True), 0, default=-5 & 0xFFFF,
          minimum=-100 & 0xFFFF, maximum=100, text=200, typedef=4)
    n.add(0x3001, 0, fmt_int("u8", WP), 0, default=7, text=201, typedef=4)      # no limits
    n.add(0x3002, 0, fmt_int("i32", SWP, limits=True), 0, default=-70000 & 0xFFFFFFFF,
          minimum=-(1 << 31) & 0xFFFFFFFF, maximum=0x7FFFFFFF, text=202)
    n.add(0x3003, 0, fmt_int("u32", RW), 0, default=0x12345678, text=203)   # no limits
    n.add(0x3004, 0, fmt_q("qi32", 24, scale=3), 0, default=1 << 23, minimum=0,
          maximum=2 << 24, text=204)
    n.add(0x3005, 0, fmt_bits(2, 3, WP), 0, default=5, text=205)
    n.add(0x3006, 0, fmt_float(), 0, default=0x3FC00000, minimum=0, maximum=0x42C80000,
          text=206)
    n.add(0x3007, 0, fmt_int("u16", RO), 9, text=207)
    return n


class Browsing(unittest.TestCase):
    def setUp(self):
        self.node = browsing_node()
        self.t = FakeTransport(self.node)
        self.browser = Browser(SdoClient(Receiver(self.t), 1, timeout=0.2))

    def test_walk_lists_every_entry_with_its_description(self):
        entries = list(self.browser.walk())
        self.assertEqual([(e.index, e.sub) for e in entries], sorted(self.node.items))
        rows = {e.index: e.row() for e in entries if e.index >= 0x3000}
        want = {
            0x3000: "0x3000    0  i16                    rw   min=-100 max=100 default=-5 text=200",
            0x3001: "0x3001    0  u8                     wp   min=- max=- default=7 text=201",
            0x3002: "0x3002    0  i32                    swp  min=-2147483648 max=2147483647 "
                    "default=-70000 text=202",
            0x3003: "0x3003    0  u32                    rw   min=- max=- default=305419896 text=203",
            0x3004: "0x3004    0  qi32(Q24, scale 3)     rw   min=0 (0) max=33554432 (2) "
                    "default=8388608 (0.5) text=204",
            0x3005: "0x3005    0  bits[4:2]              wp   min=- max=- default=5 text=205",
            0x3006: "0x3006    0  float_abs              rw   min=0 max=100 default=1.5 text=206",
            0x3007: "0x3007    0  u16                    ro   min=- max=- default=- text=207",
        }
        for index, row in want.items():
            with self.subTest("0x%04X" % index):
                self.assertEqual(rows[index], row)
        heads = [e for e in entries if e.index == 0x1018]
        self.assertEqual(heads[0].format.type_text(), "record[4]")
        self.assertEqual(heads[0].address, None)
        self.assertEqual(entries[-1].typedef, 1)

    def test_single_entry_and_absent_ones(self):
        e = self.browser.entry(0x3000)
        self.assertEqual((e.default, e.minimum, e.maximum, e.typedef), (0xFFFB, 0xFF9C, 100, 4))
        self.assertIsNone(self.browser.entry(0x2FFF))      # cursor lands on a neighbour
        self.assertIsNone(self.browser.entry(0x1018, 7))   # beyond the record's count
        self.assertEqual(self.browser.entry(0x1018, 4).format.type, "u32")

    def test_walk_of_a_range(self):
        got = [(e.index, e.sub) for e in self.browser.walk(0x2506, 0x2700)]
        self.assertEqual(got, [(0x2506, s) for s in range(5)] + [(0x2700, 0)])


class ParameterBlocks(unittest.TestCase):
    def test_commands_name_range_and_class(self):
        node = FakeNode(node_id=1)
        out = io.StringIO()
        rc = main(["params", "save", "--ranges", "1,5", "--classes", "wp,swp"], out=out,
                  transport=FakeTransport(node))
        self.assertEqual(rc, 0)
        self.assertEqual(node.storage_done, [(7, 1, 2), (7, 1, 3), (7, 5, 2), (7, 5, 3)])
        b = Browser(SdoClient(Receiver(FakeTransport(node)), 1, timeout=0.2))
        b.storage("restore", 2, "rw")
        b.storage("defaults", 3, "swp")
        self.assertEqual(node.storage_done[-2:], [(6, 2, 1), (8, 3, 3)])
        node._storage = lambda: None          # background loop stalled
        with self.assertRaises(ToolTimeout):
            b.storage("save", 1, "rw", timeout=0.05)


if __name__ == "__main__":
    unittest.main()
