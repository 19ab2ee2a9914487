"""Service-tool client of the boards: SDO, dictionary browsing, data-logger upload, drive
interface and NMT over a socketcand endpoint (or any object with the transport calls)."""

from .errors import (ToolError, TransportError, ToolTimeout, ProtocolError, BusyError,
                     UsageError, EXIT_OK, EXIT_ABORT, EXIT_USAGE, EXIT_TIMEOUT, EXIT_TRANSPORT,
                     EXIT_PROTOCOL, EXIT_BUSY)
from .transport import Frame, Receiver, SocketcandTransport
from .sdo import SdoClient, SdoAbort, abort_text, value_codec
from .nmt import send_nmt, wait_heartbeat, NMT_COMMANDS, state_name
from .dictionary import Browser, Entry, Format
from .block import crc16_modbus_words, BlockReceiver, receive_block
from .dlog import upload_channel, write_csv
from .drive import DriveInterface, Event, calendar_text, meter_text

__all__ = [
    "ToolError", "TransportError", "ToolTimeout", "ProtocolError", "BusyError", "UsageError",
    "EXIT_OK", "EXIT_ABORT", "EXIT_USAGE", "EXIT_TIMEOUT", "EXIT_TRANSPORT", "EXIT_PROTOCOL",
    "EXIT_BUSY", "Frame", "Receiver", "SocketcandTransport", "SdoClient", "SdoAbort",
    "abort_text", "value_codec", "send_nmt", "wait_heartbeat", "NMT_COMMANDS", "state_name",
    "Browser", "Entry", "Format", "crc16_modbus_words", "BlockReceiver", "receive_block",
    "upload_channel", "write_csv", "DriveInterface", "Event", "calendar_text", "meter_text",
    "connect",
]


def connect(host="127.0.0.1", port=29536, bus="can0", node=1, timeout=1.0):
    """An SdoClient for `node` over a new socketcand session (its `.rx.transport`)."""
    return SdoClient(Receiver(SocketcandTransport(host, port, bus)), node, timeout)
