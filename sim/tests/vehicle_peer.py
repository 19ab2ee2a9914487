#!/usr/bin/python3
"""An outside peer of the vehicle network: python-can's socketcand interface listens on both
lines (it sends nothing, so the run is the same with it or without it) and judges the traffic
with its own reading of the traction network's frames, written down here from the node plan,
not taken from the firmware or the simulation:

  vehicle_peer.py --port PORT --from S --until S --out FILE [--enabled NODES] [--enabled-from S]

- identifiers: the master's three PDOs (0x181 command, 0x281 references, 0x381 voltage
  references), PDOs 1-4 of the traction inverters (3, 4, 8, 9), the converter units (6, 11) and
  the DC/DC converters (5, 10), heartbeats (0x700 + node), SDO requests and answers;
- periods, on the frames' own time stamps (the run's virtual time): the master's PDOs and every
  unit's PDO 1 every 50 ms, PDO 2 every 200 ms, PDO 3 every 1000 ms, the converter units' and
  the DC/DC converters' PDO 4 every 1000 ms, heartbeats every 1000 ms;
- the run word of 0x181: bit n enables node n; only nodes of the plan (3-12, 16-19) may be
  enabled, and from --enabled-from on exactly --enabled (a list such as 3-12).

Every frame with a time stamp in [--from, --until) goes to --out as one decoded line, then the
periods seen; so two runs of the same scenario give byte-identical files. Exit status 0 when
every check holds.
"""
import argparse
import logging
import sys
import time

import can

# python-can warns of every message split across its reads; the peer judges frames only.
logging.getLogger("can").setLevel(logging.ERROR)

WALL_LIMIT = 300.0  # s: the peer gives up when the run has not reached --until by then

MASTER = 1
INVERTERS = (3, 4, 8, 9)
CONVERTERS = (6, 11)
DCDCS = (5, 10)
PLAN_ENABLES = set(range(3, 13)) | {16, 17, 18, 19}

# Period in ms of each identifier the peer knows.
PERIODS = {0x181: 50, 0x281: 50, 0x381: 50}
for n in INVERTERS:
    PERIODS.update({0x180 + n: 50, 0x280 + n: 200, 0x380 + n: 1000})
for n in CONVERTERS + DCDCS:
    PERIODS.update({0x180 + n: 50, 0x280 + n: 200, 0x380 + n: 1000, 0x480 + n: 1000})
for n in (MASTER,) + INVERTERS + CONVERTERS:
    PERIODS[0x700 + n] = 1000
# At 125 kbit/s a frame that loses arbitration to a burst of 8-byte PDOs (about 1 ms each)
# comes up to about 8 ms late; its next one keeps its own schedule.
EARLY_MS, LATE_MS = 10.0, 10.0


def fail(msg):
    print("vehicle_peer: FAILED: " + msg)
    sys.exit(1)


def parse_nodes(text):
    out = set()
    for part in text.split(","):
        if not part:
            continue
        a, _, b = part.partition("-")
        out.update(range(int(a), int(b or a) + 1))
    return out


def s8(b):
    return b - 256 if b > 127 else b


def word(data, first):
    return int.from_bytes(bytes(data[first:first + 4]), "little")


def describe(m):
    """The peer's own reading of one frame."""
    i, d = m.arbitration_id, bytes(m.data)
    node, fn = i & 0x7F, i & 0x780
    if i == 0x181 and len(d) == 8:
        run, w2 = word(d, 0), word(d, 4)
        enabled = [n for n in range(32) if run >> n & 1]
        return "master command: enabled %s, emergency %d, levels pump %d fan %d brake-fan %d, protocol %d" % (
            ",".join(map(str, enabled)) or "-", w2 & 1, w2 >> 1 & 7, w2 >> 4 & 7, w2 >> 7 & 7, w2 >> 11 & 0xFF)
    if i == 0x281 and len(d) == 8:
        return "master references: torque %s, speed limit %s (inverters 3,4,8,9)" % (
            "/".join(str(s8(b)) for b in d[0:4]), "/".join(str(s8(b)) for b in d[4:8]))
    if i == 0x381 and len(d) == 8:
        return "master voltage references: DC/DC %d %d, converter %d %d" % (d[0], d[2], d[1], d[3])
    if fn == 0x700 and len(d) == 1:
        return "heartbeat of node %d: state 0x%02X" % (node, d[0])
    if fn == 0x600:
        return "SDO request to node %d" % node
    if fn == 0x580:
        return "SDO answer of node %d" % node
    pdo = {0x180: 1, 0x280: 2, 0x380: 3, 0x480: 4}.get(fn)
    if pdo is not None and len(d) == 8:
        if node in INVERTERS:
            kind = "inverter"
            if pdo == 1:
                return "inverter %d status 0x%02X torque %d speed %d current %d" % (node, d[0], s8(d[1]), s8(d[2]),
                                                                                  s8(d[3]))
        elif node in CONVERTERS:
            kind = "converter unit"
            if pdo == 1:
                return "converter unit %d input 0x%02X brake 0x%02X line %d input %d ready %d" % (
                    node, d[0], d[1], d[3], d[4], d[6] & 1)
        elif node in DCDCS:
            kind = "DC/DC"
            if pdo == 1:
                return "DC/DC %d status 0x%02X voltage %d" % (node, d[0], d[1])
        else:
            return "PDO %d of node %d, not in the plan" % (pdo, node)
        what = {2: "faults", 3: "alarms", 4: "temperatures"}[pdo]
        return "%s %d %s %016X" % (kind, node, what, int.from_bytes(d, "little"))
    return "frame of an identifier the plan does not name"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--from", dest="start", type=float, required=True)
    ap.add_argument("--until", type=float, required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--enabled", type=parse_nodes, default=None)
    ap.add_argument("--enabled-from", type=float, default=None)
    args = ap.parse_args()

    buses = {ch: can.Bus(interface="socketcand", channel=ch, host="127.0.0.1", port=args.port)
             for ch in ("can0", "can1")}
    frames = []
    done = set()
    deadline = time.monotonic() + WALL_LIMIT
    try:
        while len(done) < len(buses):
            if time.monotonic() > deadline:
                fail("the run did not reach %.3f s within %d s" % (args.until, WALL_LIMIT))
            for ch, bus in buses.items():
                if ch in done:
                    continue
                m = bus.recv(timeout=0.05)
                if m is None:
                    continue
                if m.timestamp >= args.until:
                    done.add(ch)
                elif m.timestamp >= args.start:
                    frames.append((m.timestamp, ch, m.arbitration_id, bytes(m.data)))
    finally:
        for bus in buses.values():
            bus.shutdown()

    # The two lines are read from two sockets: their frames are put in the order of time.
    frames.sort()
    problems = []
    last = {}
    intervals = {}
    lines = []
    for t, ch, i, d in frames:
        m = can.Message(timestamp=t, arbitration_id=i, data=d, is_extended_id=False)
        lines.append("%.6f %s %03X#%s  %s" % (t, ch, i, d.hex().upper(), describe(m)))
        if (ch, i) in last:
            intervals.setdefault((ch, i), []).append((t - last[(ch, i)]) * 1000.0)
        last[(ch, i)] = t
        if i == 0x181 and len(d) == 8:
            enabled = {n for n in range(32) if word(d, 0) >> n & 1}
            if not enabled <= PLAN_ENABLES:
                problems.append("%.6f %s: run word enables nodes outside the plan: %s" % (
                    t, ch, sorted(enabled - PLAN_ENABLES)))
            if args.enabled is not None and args.enabled_from is not None and t >= args.enabled_from \
                    and enabled != args.enabled:
                problems.append("%.6f %s: enabled %s where %s were expected" % (
                    t, ch, sorted(enabled), sorted(args.enabled)))
    lines.append("periods (ms): identifier line count min max expected")
    for (ch, i), iv in sorted(intervals.items(), key=lambda kv: (kv[0][1], kv[0][0])):
        period = PERIODS.get(i)
        lines.append("%03X %s %d %.3f %.3f %s" % (i, ch, len(iv) + 1, min(iv), max(iv), period or "-"))
        if period is not None and (min(iv) < period - EARLY_MS or max(iv) > period + LATE_MS):
            problems.append("%03X on %s: intervals %.3f..%.3f ms, not %d ms" % (i, ch, min(iv), max(iv), period))
    for i in sorted(PERIODS):
        for ch in buses:
            if (ch, i) not in intervals:
                problems.append("%03X on %s: fewer than two frames in the window" % (i, ch))
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")
    if problems:
        fail("; ".join(problems[:10]))
    print("vehicle_peer: %d frames from %.3f to %.3f s judged, written to %s" % (
        len(frames), args.start, args.until, args.out))


if __name__ == "__main__":
    main()
