#!/usr/bin/python3
"""What a user wants to see of a vehicle run, read from its candump trace (line 1, can0):

  vehicle_report.py TRACE [--png FILE] [--step S]

- which nodes came up: the first heartbeat of every node and when it reported operational;
- the run's timeline: every change of the master's run word (the nodes it enables) and of the
  references, and every --step seconds the inverters' speeds, the DC-link voltages and the
  units' states;
- with --png, a picture of the run (Debian's python3-matplotlib): speed and current of each
  inverter, the DC-link voltages and the master's run bits against time.

The bytes are read as the traction network's layouts define them: inverter PDO 1 speed 128
counts for 5000 rpm, phase current 128 counts for 1024 A, DC-link voltage 256 counts for 1250 V;
DC/DC PDO 1 voltage 255 counts for 1250 V; converter PDO 1 line and input voltage 256 counts for
1620 V; the master's command PDO bit n enables node n.
"""
import argparse
import re
import sys

INVERTERS = (3, 4, 8, 9)
CONVERTERS = (6, 11)
DCDCS = (5, 10)
NAMES = {1: "master", 3: "inverter 3", 4: "inverter 4", 8: "inverter 8", 9: "inverter 9",
         5: "DC/DC 5", 10: "DC/DC 10", 6: "converter 6", 11: "converter 11"}
LINE = re.compile(r"^\((\d+\.\d+)\) (can\d) ([0-9A-F]{3})#([0-9A-F]*)$")


def s8(b):
    return b - 256 if b > 127 else b


def read(path):
    frames = []
    with open(path) as f:
        for text in f:
            m = LINE.match(text.strip())
            if m and m.group(2) == "can0":
                frames.append((float(m.group(1)), int(m.group(3), 16), bytes.fromhex(m.group(4))))
    return frames


def enabled(word):
    return [n for n in range(32) if word >> n & 1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("trace")
    ap.add_argument("--png")
    ap.add_argument("--step", type=float, default=2.0)
    args = ap.parse_args()
    frames = read(args.trace)
    if not frames:
        sys.exit("vehicle_report: no frames of can0 in %s" % args.trace)

    # Nodes: heard from, operational since, and where their heartbeats paused (a restart); the
    # stand-ins of the bus by their PDO 1.
    print("nodes that came up (line 1):")
    for node in sorted(NAMES):
        if node in DCDCS:
            ts = [t for t, i, d in frames if i == 0x180 + node]
            print("  %-13s %s" % (NAMES[node], "PDO 1 from %.3f s (a stand-in of the bus)" % ts[0] if ts
                                  else "never heard"))
            continue
        beats = [(t, d[0]) for t, i, d in frames if i == 0x700 + node and len(d) == 1]
        if not beats:
            print("  %-13s never heard" % NAMES[node])
            continue
        text = "heartbeat from %.3f s" % beats[0][0]
        op = [t for t, st in beats if st == 0x05]
        text += ", operational from %.3f s" % op[0] if op else ", never operational"
        pauses = [b for a, b in zip(beats, beats[1:]) if b[0] - a[0] > 1.2]
        for t, st in pauses:
            text += "; heard again at %.3f s (0x%02X)" % (t, st)
        print("  %-13s %s" % (NAMES[node], text))

    # The state of the run as the frames go by.
    state = {"run": None, "refs": None, "udc_ref": None}
    speeds = {n: [] for n in INVERTERS}
    currents = {n: [] for n in INVERTERS}
    ud = {n: [] for n in INVERTERS}
    dcdc_u = {n: [] for n in DCDCS}
    cb_uin = {n: [] for n in CONVERTERS}
    td_times = {n: [] for n in INVERTERS}
    dc_times = {n: [] for n in DCDCS}
    cb_times = {n: [] for n in CONVERTERS}
    run_t, run_w = [], []
    last = {}
    print("timeline (line 1):")
    next_row = 0.0

    def row(t):
        sp = " ".join("%5.0f" % (s8(last[0x180 + n][2]) * 5000 / 128) if 0x180 + n in last else "    -"
                      for n in INVERTERS)
        dc = " ".join("%4.0f" % (last[0x180 + n][1] * 1250 / 255) if 0x180 + n in last else "   -"
                      for n in DCDCS)
        cb = " ".join("%02X/%02X %4.0f" % (last[0x180 + n][0], last[0x180 + n][1], last[0x180 + n][4] * 1620 / 256)
                      if 0x180 + n in last else "   -" for n in CONVERTERS)
        print("  %8.3f s  speeds %s rpm · DC/DC %s V · converters (input/brake state, input V) %s" % (t, sp, dc, cb))

    for t, i, d in frames:
        if len(d) != 8:
            continue
        while t >= next_row:
            if next_row > 0:
                row(next_row)
            next_row += args.step
        last[i] = d
        if i == 0x181:
            w = int.from_bytes(d[0:4], "little")
            run_t.append(t)
            run_w.append(w)
            if w != state["run"]:
                print("  %8.3f s  run word 0x%08X: enabled %s" % (t, w, ",".join(map(str, enabled(w))) or "none"))
                state["run"] = w
        elif i == 0x281 and d != state["refs"]:
            print("  %8.3f s  references: torque %s (128 = 100 %%), speed limit %s rpm" % (
                t, "/".join(str(s8(b)) for b in d[0:4]), "/".join("%.0f" % (s8(b) * 5000 / 128) for b in d[4:8])))
            state["refs"] = d
        elif i == 0x381 and d[0:4] != state["udc_ref"]:
            print("  %8.3f s  voltage references: DC/DC %.0f %.0f V, brake choppers %.0f %.0f V (as the master means them)"
                  % (t, d[0] * 1620 / 256, d[2] * 1620 / 256, d[1] * 1620 / 256, d[3] * 1620 / 256))
            state["udc_ref"] = d[0:4]
        elif i - 0x180 in INVERTERS:
            n = i - 0x180
            td_times[n].append(t)
            speeds[n].append(s8(d[2]) * 5000 / 128)
            currents[n].append(s8(d[3]) * 1024 / 128)
            ud[n].append(d[6] * 1250 / 256)
        elif i - 0x180 in DCDCS:
            n = i - 0x180
            dc_times[n].append(t)
            dcdc_u[n].append(d[1] * 1250 / 255)
        elif i - 0x180 in CONVERTERS:
            n = i - 0x180
            cb_times[n].append(t)
            cb_uin[n].append(d[4] * 1620 / 256)
    row(frames[-1][0])

    if not args.png:
        return
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(4, 1, sharex=True, figsize=(11, 10))
    for n in INVERTERS:
        ax[0].plot(td_times[n], speeds[n], label="inverter %d" % n)
        ax[1].plot(td_times[n], currents[n], label="inverter %d" % n)
    ax[0].set_ylabel("speed (rpm)")
    ax[1].set_ylabel("phase current (A)")
    for n in DCDCS:
        ax[2].plot(dc_times[n], dcdc_u[n], label="DC/DC %d" % n)
    for n in CONVERTERS:
        ax[2].plot(cb_times[n], cb_uin[n], linestyle="--", label="converter %d input" % n)
    for n in INVERTERS:
        ax[2].plot(td_times[n], ud[n], linestyle=":", label="inverter %d DC link" % n)
    ax[2].set_ylabel("voltage (V)")
    for k, n in enumerate(range(3, 13)):
        bits = [(w >> n & 1) * 0.8 + k for w in run_w]
        ax[3].step(run_t, bits, where="post", label=NAMES.get(n, "node %d" % n))
    ax[3].set_yticks(range(10))
    ax[3].set_yticklabels(["%d %s" % (n, {7: "brake 6", 12: "brake 11"}.get(n, NAMES.get(n, "")))
                           for n in range(3, 13)], fontsize=7)
    ax[3].set_ylabel("master's run bits")
    ax[3].set_xlabel("virtual time (s)")
    for a in ax[:3]:
        a.legend(fontsize=7, loc="upper left")
        a.grid(True, alpha=0.3)
    fig.suptitle("Vehicle run: %s" % args.trace)
    fig.tight_layout()
    fig.savefig(args.png, dpi=90)
    print("picture of the run: %s" % args.png)


if __name__ == "__main__":
    main()
