"""Command line of the service tool.

  service_tool.py [--host H] [--port P] [--bus can0] [--node N] [--timeout S] COMMAND ...

  read IDX[.SUB] [--type T]             read an entry (T: u8 i8 u16 i16 u32 i32 f32 qN)
  write IDX[.SUB] VALUE [--type T]      write an entry (without a type: 4 bytes)
  info IDX[.SUB]                        the entry's description from the browsing view
  browse [--from IDX] [--to IDX]        list the dictionary through the browsing cursor
  params {save,restore,defaults} [--ranges 1-5] [--classes rw,wp,swp]
                                        parameter blocks in the node's parameter memory
  nmt CMD [--all] [--wait]              start | stop | preop | reset-node | reset-comm
  dlog CHANNELS -o FILE.csv [--list IDX.SUB] [--rate HZ]
                                        upload data-logger channels (e.g. 0,1,4-6) as CSV
  events [--count N] [--all]            read the event log, newest first
  events-clear                          clear the event log
  hours-reset {1,2}                     reset hour meter 1 or 2

Exit status: 0 done, 1 the node answered with an abort, 2 bad command line, 3 no answer in
time, 4 no connection, 5 answer outside the protocol (CRC, length), 6 interface busy.
"""

import argparse
import os
import sys

from . import errors
from .dictionary import Browser, STORAGE_COMMANDS, STORAGE_CLASSES
from .dlog import upload_channel, write_csv
from .drive import DriveInterface, calendar_text, meter_text
from .nmt import send_nmt, wait_heartbeat, state_name, NMT_COMMANDS
from .sdo import SdoClient, value_codec
from .transport import Receiver, SocketcandTransport


def parse_entry(text):
    """IDX[.SUB] or IDX:SUB, numbers in hex with 0x or decimal; the sub-index defaults to 0."""
    for sep in (".", ":"):
        if sep in text:
            a, b = text.split(sep, 1)
            break
    else:
        a, b = text, "0"
    try:
        index, sub = int(a, 0), int(b, 0)
    except ValueError:
        raise argparse.ArgumentTypeError("bad entry %r (expected e.g. 0x1018.1)" % text)
    if not (0 <= index <= 0xFFFF and 0 <= sub <= 0xFF):
        raise argparse.ArgumentTypeError("entry %r out of range" % text)
    return index, sub


def parse_channels(text):
    out = []
    for part in text.split(","):
        try:
            if "-" in part:
                a, b = part.split("-", 1)
                out.extend(range(int(a), int(b) + 1))
            else:
                out.append(int(part))
        except ValueError:
            raise argparse.ArgumentTypeError("bad channel list %r" % text)
    if not out or any(not 0 <= c <= 15 for c in out):
        raise argparse.ArgumentTypeError("channels must be 0..15")
    return out


def parse_ranges(text):
    try:
        out = parse_channels(text)
    except argparse.ArgumentTypeError:
        out = []
    if not out or any(not 1 <= r <= 5 for r in out):
        raise argparse.ArgumentTypeError("ranges must be 1..5")
    return out


def parse_classes(text):
    out = text.split(",")
    if any(c not in STORAGE_CLASSES for c in out):
        raise argparse.ArgumentTypeError("classes are rw, wp, swp")
    return out


def build_parser():
    p = argparse.ArgumentParser(prog="service_tool", description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter,
                                epilog=__doc__.split("\n\n", 1)[1])
    p.add_argument("--host", default=os.environ.get("SERVICE_TOOL_HOST", "127.0.0.1"))
    p.add_argument("--port", type=int, default=int(os.environ.get("SERVICE_TOOL_PORT", "29536")))
    p.add_argument("--bus", default="can0", help="CAN line of the endpoint (can0, can1)")
    p.add_argument("--node", type=int, default=1, help="node ID of the board (1..127)")
    p.add_argument("--timeout", type=float, default=1.0, help="answer time-out in seconds")
    sub = p.add_subparsers(dest="cmd", required=True)

    r = sub.add_parser("read")
    r.add_argument("entry", type=parse_entry)
    r.add_argument("--type")
    w = sub.add_parser("write")
    w.add_argument("entry", type=parse_entry)
    w.add_argument("value")
    w.add_argument("--type")
    i = sub.add_parser("info")
    i.add_argument("entry", type=parse_entry)
    b = sub.add_parser("browse")
    b.add_argument("--from", dest="start", type=lambda s: int(s, 0), default=0)
    b.add_argument("--to", dest="end", type=lambda s: int(s, 0), default=0xFFFF)
    pm = sub.add_parser("params")
    pm.add_argument("action", choices=sorted(STORAGE_COMMANDS))
    pm.add_argument("--ranges", type=parse_ranges, default=[1, 2, 3, 4, 5],
                    help="index ranges 1..5 (0x1000-0x5FFF), e.g. 1-3,5")
    pm.add_argument("--classes", type=parse_classes, default=["rw", "wp", "swp"])
    n = sub.add_parser("nmt")
    n.add_argument("command", choices=sorted(NMT_COMMANDS))
    n.add_argument("--all", action="store_true", help="address every node (node ID 0)")
    n.add_argument("--wait", action="store_true", help="print the state of the next heartbeat")
    d = sub.add_parser("dlog")
    d.add_argument("channels", type=parse_channels)
    d.add_argument("-o", "--output", required=True, help="CSV file ('-' for stdout)")
    d.add_argument("--list", type=parse_entry,
                   help="first entry of the channel list, to name the columns")
    d.add_argument("--rate", type=float, help="sampling rate in Hz, adds a time column")
    e = sub.add_parser("events")
    e.add_argument("--count", type=int, default=50)
    e.add_argument("--all", action="store_true", help="do not stop at the first empty record")
    sub.add_parser("events-clear")
    h = sub.add_parser("hours-reset")
    h.add_argument("meter", type=int, choices=(1, 2))
    return p


def run(args, sdo, out):
    """Executes one parsed command on an SdoClient; returns the exit status."""
    if args.cmd == "read":
        index, sub = args.entry
        raw, size = sdo.upload_raw(index, sub)
        if args.type:
            _, _, dec = value_codec(args.type)
            print("0x%04X.%d = %s" % (index, sub, dec(raw, size)), file=out)
        else:
            print("0x%04X.%d = %d (0x%0*X)" % (index, sub, raw, 2 * size, raw), file=out)
    elif args.cmd == "write":
        index, sub = args.entry
        if args.type:
            size, enc, _ = value_codec(args.type)
            value = enc(args.value)
        else:
            size, value = 4, int(args.value, 0)
            if not -(1 << 31) <= value <= 0xFFFFFFFF:
                raise errors.UsageError("value %s does not fit 32 bits" % args.value)
        sdo.write(index, sub, value, size)
        print("0x%04X.%d written" % (index, sub), file=out)
    elif args.cmd == "info":
        e = Browser(sdo).entry(*args.entry)
        if e is None:
            print("0x%04X.%d: no such entry" % args.entry, file=out)
            return errors.EXIT_ABORT
        print(e.row(), file=out)
    elif args.cmd == "browse":
        for e in Browser(sdo).walk(args.start, args.end):
            print(e.row(), file=out)
    elif args.cmd == "params":
        b = Browser(sdo)
        for r in args.ranges:
            for c in args.classes:
                b.storage(args.action, r, c)
        print("%s done for %d block(s)" % (args.action, len(args.ranges) * len(args.classes)),
              file=out)
    elif args.cmd == "nmt":
        node = 0 if args.all else sdo.node
        send_nmt(sdo.rx, args.command, node)
        print("NMT %s sent to %s" % (args.command, "all nodes" if node == 0 else "node %d" % node),
              file=out)
        if args.wait:
            # The heartbeat period is 1000 ms by default; allow for a whole period.
            state = wait_heartbeat(sdo.rx, sdo.node, max(args.timeout, 2.5))
            print("node %d heartbeat: %s" % (sdo.node, state_name(state)), file=out)
    elif args.cmd == "dlog":
        selectors = None
        if args.list:
            li, ls = args.list
            selectors = [sdo.read(li, ls + ch) for ch in args.channels]
        columns = [upload_channel(sdo, ch, block_timeout=args.timeout) for ch in args.channels]
        if args.output == "-":
            write_csv(out, args.channels, columns, selectors, args.rate)
        else:
            with open(args.output, "w", newline="") as f:
                write_csv(f, args.channels, columns, selectors, args.rate)
            print("%d channel(s) of 256 samples written to %s" % (len(columns), args.output),
                  file=out)
    elif args.cmd == "events":
        di = DriveInterface(sdo)
        for ev in di.read_events(args.count, stop_at_empty=not args.all):
            when = calendar_text(ev.time) or "-"
            print("%2d  number=%-5d code=0x%04X  time=0x%08X  calendar=%s  meter=%s" % (
                ev.k, ev.number, ev.code, ev.time, when, meter_text(ev.time)), file=out)
    elif args.cmd == "events-clear":
        if not DriveInterface(sdo).clear_events():
            raise errors.ProtocolError("event-log clear answered with non-zero data")
        print("event log cleared", file=out)
    elif args.cmd == "hours-reset":
        DriveInterface(sdo).reset_hour_meter(args.meter)
        print("hour meter %d reset" % args.meter, file=out)
    return errors.EXIT_OK


def main(argv=None, out=None, transport=None, err=None):
    """Runs the command line; `transport` replaces the socketcand session (tests)."""
    out, err = out or sys.stdout, err or sys.stderr
    parser = build_parser()
    args = parser.parse_args(argv)
    if not 1 <= args.node <= 127:
        parser.error("--node must be 1..127")
    own = transport is None
    try:
        if own:
            transport = SocketcandTransport(args.host, args.port, args.bus, timeout=max(args.timeout, 1.0))
        try:
            return run(args, SdoClient(Receiver(transport), args.node, args.timeout), out)
        finally:
            if own:
                transport.close()
    except errors.ToolError as exc:
        print("service_tool: %s" % exc, file=err)
        return exc.exit_status
    except ValueError as exc:
        print("service_tool: %s" % exc, file=err)
        return errors.EXIT_USAGE
