import socket
import unittest

from servicetool import SocketcandTransport, Frame, TransportError
from servicetool.transport import format_send_element, parse_frame_element


class SocketcandSession(unittest.TestCase):
    """The transport over one end of a socket pair; the test plays the server."""

    def setUp(self):
        self.client_end, self.server = socket.socketpair()
        self.addCleanup(self.server.close)
        self.addCleanup(self.client_end.close)

    def open(self, handshake, bus="can0"):
        self.server.sendall(handshake)
        t = SocketcandTransport(bus=bus, timeout=0.5, sock=self.client_end)
        self.addCleanup(t.close)
        return t

    def received_text(self, elements):
        """The next `elements` complete elements the client wrote."""
        self.server.settimeout(0.5)
        text = ""
        while text.count(">") < elements:
            text += self.server.recv(4096).decode()
        return text

    def test_handshake_and_frames_as_a_stream(self):
        # Replies and frames coalesce in one write and one element is split; both data forms.
        t = self.open(b"< hi >< ok >< ok >< frame 581 12.345678 4B17100100000000 >< fra")
        self.assertEqual(self.received_text(2), "< open can0 >< rawmode >")
        self.server.sendall(b"me 1234ABCD 0.5 01 02 >  < frame 701 1.000000 >")
        rows = [  # (name, frame expected)
            ("contiguous hex", Frame(0x581, bytes.fromhex("4B17100100000000"))),
            ("split element, spaced bytes, extended id kept as a value",
             Frame(0x1234ABCD, b"\x01\x02")),
            ("no data", Frame(0x701, b"")),
        ]
        for name, want in rows:
            with self.subTest(name):
                self.assertEqual(t.recv(0.5), want)
        self.assertIsNone(t.recv(0.01))
        t.send(Frame(0x601, bytes([0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0])))
        self.assertEqual(self.received_text(1), "< send 601 8 40 18 10 01 00 00 00 00 >")

    def test_open_on_the_second_line(self):
        self.open(b"< hi >< ok >< ok >", bus="can1")
        self.assertEqual(self.received_text(2), "< open can1 >< rawmode >")

    def test_refused_open_and_silent_server(self):
        with self.assertRaises(TransportError):
            self.open(b"< hi >< error could not open bus >")
        a, b = socket.socketpair()
        self.addCleanup(b.close)
        with self.assertRaises(TransportError):
            SocketcandTransport(timeout=0.05, sock=a)

    def test_elements(self):
        self.assertEqual(format_send_element(Frame(0x000, b"\x01\x00")), "< send 000 2 01 00 >")
        self.assertEqual(format_send_element(Frame(0x18FF0001, b"")), "< send 18FF0001 0 >")
        for bad in (["frame", "xyz", "1.0"], ["frame", "181", "1.0", "ABC"],
                    ["frame", "181", "1.0", "00" * 9]):
            with self.subTest(" ".join(bad)):
                with self.assertRaises(Exception):
                    parse_frame_element(bad)


if __name__ == "__main__":
    unittest.main()
