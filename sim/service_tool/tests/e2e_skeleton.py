#!/usr/bin/python3
"""End-to-end check of the service tool against a K1921 board skeleton (node 1) on the
simulated bus, run by the scenario e2e_skeleton.scn through its socketcand endpoint:
  e2e_skeleton.py --port PORT
Exits 0 when every check holds; prints the first failure otherwise."""

import argparse
import io
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from servicetool import (Browser, Receiver, SdoAbort, SdoClient, SocketcandTransport,  # noqa: E402
                         send_nmt, wait_heartbeat, EXIT_ABORT)
from servicetool.cli import main as tool_main  # noqa: E402
from servicetool.dlog import upload_half, BT_DATALOG1  # noqa: E402

PRODUCT_CODE_TRACTION_MASTER = 118


# Wall-clock bound of each wait: the paced run can fall behind the wall clock on a busy
# machine (the sanitizer build runs near real time), so the bound is generous.
WAIT = 10.0

def check(cond, what):
    if not cond:
        print("e2e: FAILED: %s" % what)
        sys.exit(1)
    print("e2e: ok: %s" % what)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    port = ap.parse_args().port

    with SocketcandTransport(port=port, bus="can0") as t:
        sdo = SdoClient(Receiver(t), 1, timeout=WAIT)
        check(sdo.upload_raw(0x1018, 0) == (4, 1), "0x1018 has four sub-indices")
        ident = [sdo.read(0x1018, s) for s in range(1, 5)]
        print("e2e: identity vendor=0x%08X product=%d revision=0x%08X serial=0x%08X" % tuple(ident))
        check(ident[1] == PRODUCT_CODE_TRACTION_MASTER, "product code of the skeleton")
        check(((ident[2] >> 21) & 0xF) in range(1, 13), "revision carries a build month")

        sdo.write(0x1017, 0, 1500, size=2)
        check(sdo.read(0x1017) == 1500, "0x1017 written and read back")

        try:
            sdo.write(0x1018, 1, 1)
            check(False, "write to a read-only entry refused")
        except SdoAbort as exc:
            check(exc.code == 0x06010002, "write to a read-only entry refused: %s" % exc)

        e = Browser(sdo).entry(0x1017)
        check(e is not None and (e.format.type, e.format.access_name, e.default) == ("u16", "wp", 1000),
              "browsing view of 0x1017: u16, write-protected, default 1000")

        words = upload_half(sdo, BT_DATALOG1, block_timeout=WAIT, reserve_timeout=WAIT)
        check(len(words) == 256, "block of 256 words received with a matching CRC")

        send_nmt(t, "stop", 1)
        check(wait_heartbeat(t, 1, WAIT) == 4, "stopped by NMT, heartbeat says so")
        send_nmt(t, "start", 0)
        check(wait_heartbeat(t, 1, WAIT) == 5, "started again by NMT to all nodes")

    # The command line on the second line: the channel keeps its own value.
    out = io.StringIO()
    rc = tool_main(["--port", str(port), "--timeout", str(WAIT), "--bus", "can1", "read", "0x1017"], out=out)
    check(rc == 0 and out.getvalue() == "0x1017.0 = 1000 (0x03E8)\n",
          "the second channel still has its own 0x1017")
    rc = tool_main(["--port", str(port), "--timeout", str(WAIT), "write", "0x1018.2", "5"], out=io.StringIO(),
                   err=io.StringIO())
    check(rc == EXIT_ABORT, "command line exits with status 1 on an abort")


if __name__ == "__main__":
    main()
