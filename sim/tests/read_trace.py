#!/usr/bin/python3
"""Reads a simulation trace with python-can's candump log reader, as an outside judge of its
format: every line parses, time stamps never go back, channels are can0/can1, and each of the
given nodes' heartbeats is on each of the given channels.

  read_trace.py TRACE --channels can0 can1 --nodes 1 3
"""
import argparse
import sys

import can


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("trace")
    ap.add_argument("--channels", nargs="+", default=["can0", "can1"])
    ap.add_argument("--nodes", nargs="+", type=int, default=[])
    args = ap.parse_args()
    with open(args.trace) as f:
        lines = [l for l in f if l.strip()]
    frames = list(can.io.CanutilsLogReader(args.trace))
    if len(frames) != len(lines):
        sys.exit("read_trace: %d of %d lines read as frames" % (len(frames), len(lines)))
    last = 0.0
    seen = set()
    for m in frames:
        if m.timestamp < last:
            sys.exit("read_trace: time goes back at %f" % m.timestamp)
        last = m.timestamp
        if m.channel not in args.channels:
            sys.exit("read_trace: channel %s" % m.channel)
        if m.is_extended_id:
            sys.exit("read_trace: extended identifier %X" % m.arbitration_id)
        seen.add((m.channel, m.arbitration_id))
    for ch in args.channels:
        for n in args.nodes:
            if (ch, 0x700 + n) not in seen:
                sys.exit("read_trace: no heartbeat of node %d on %s" % (n, ch))
    print("read_trace: %d frames read, last at %.6f s" % (len(frames), last))


if __name__ == "__main__":
    main()
