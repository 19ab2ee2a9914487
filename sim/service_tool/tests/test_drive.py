import io
import unittest

from fake_node import FakeNode, FakeTransport
from servicetool import SdoClient, Receiver, DriveInterface, calendar_text, meter_text, ToolTimeout
from servicetool.cli import main


def node_with_events(n_events):
    node = FakeNode(node_id=3)
    for i in range(n_events):
        node.log_event(0x100 + i)
    return node


class DriveInterfaceCommands(unittest.TestCase):
    def setUp(self):
        self.node = node_with_events(53)      # the 50-record ring has wrapped
        self.t = FakeTransport(self.node)
        self.di = DriveInterface(SdoClient(Receiver(self.t), 3, timeout=0.2), answer_timeout=0.5)

    def test_reads_newest_first_across_the_wrap(self):
        for k, number in ((0, 53), (1, 52), (49, 4)):
            with self.subTest(k=k):
                ev = self.di.read_event(k)
                stored = self.node._log_read(k)
                self.assertEqual((ev.number, ev.time, ev.code), stored)
                self.assertEqual(ev.number, number)
                self.assertEqual(ev.code, 0x100 + number - 1)
        self.assertEqual(self.node.vars["drv2"], 0)          # answer freed after reading
        with self.assertRaises(ValueError):                  # beyond the ring
            self.di.read_event(50)

    def test_answer_protected_for_another_tool_is_freed(self):
        # Another tool's answer is less than 10 s old; without freeing it, ours would wait.
        self.node.vars["drv1"] = (1 << 16) | 7
        self.t.sleep(0.005)
        self.assertEqual(self.node.vars["drv2"], (1 << 16) | 7)
        self.assertEqual(self.di.read_event(0).number, 53)

    def test_list_stops_at_the_first_empty_record(self):
        node = node_with_events(3)
        di = DriveInterface(SdoClient(Receiver(FakeTransport(node)), 3, timeout=0.2))
        self.assertEqual([e.number for e in di.read_events()], [3, 2, 1])

    def test_clear_and_hour_meter_reset(self):
        self.assertTrue(self.di.clear_events())
        self.assertTrue(self.di.read_event(0).empty)
        for meter in (1, 2):
            with self.subTest(meter=meter):
                self.di.reset_hour_meter(meter)
                self.assertEqual(self.node.hour_meters[meter], 0)
        self.assertEqual(self.node.vars["drv1"], 0)

    def test_unexecuted_request_times_out(self):
        self.node._drive_interface = lambda: None     # background loop never runs
        start = self.t.now()
        with self.assertRaises(ToolTimeout):
            self.di.read_event(0)
        self.assertLess(self.t.now() - start, 0.6)

    def test_time_stamp_forms(self):
        packed = (17 << 27) | (3 << 23) | (26 << 17) | (14 << 12) | (5 << 6) | 9
        self.assertEqual(calendar_text(packed), "17.03.2026 14:05:09")
        self.assertIsNone(calendar_text((306 << 6) | 5))     # an hour meter: day 0, month 0
        self.assertEqual(meter_text((306 << 6) | 5), "306:05")

    def test_cli_events(self):
        out = io.StringIO()
        self.assertEqual(main(["--node", "3", "events", "--count", "2"], out=out,
                              transport=self.t), 0)
        lines = out.getvalue().splitlines()
        self.assertEqual(len(lines), 2)
        self.assertTrue(lines[0].startswith(" 0  number=53    code=0x0134  time=0x"), lines[0])


if __name__ == "__main__":
    unittest.main()
