"""Drive-interface commands through record 0x2506: event-log read and clear, hour-meter reset.

Sub 1 is the request (command << 16 | argument), sub 2 the executed request (0 = no
answer), sub 3 and sub 4 the answer's data words. The node's background loop executes a
request once and protects its answer for 10 s; writing 0 to sub 2 frees it at once, which
the tool does before each request and after reading the answer.
"""

from .errors import ToolTimeout

DRV_INTERFACE = 0x2506
SUB_REQ, SUB_ANS, SUB_LOW, SUB_HIGH = 1, 2, 3, 4
READ_FAULT, RESET_WORK_TIME, RESET_OPER_TIME, CLEAR_ALL = 1, 3, 5, 10
LOG_RECORDS = 50   # records in the ring of every image

HOUR_METER_COMMANDS = {1: RESET_WORK_TIME, 2: RESET_OPER_TIME}


class Event:
    """One event-log record: running number, time stamp, code (k = 0 is the newest)."""

    def __init__(self, k, number, time, code):
        self.k, self.number, self.time, self.code = k, number, time, code

    @property
    def empty(self):
        return self.number == 0 and self.time == 0 and self.code == 0

    def __repr__(self):
        return "Event(k=%d, number=%d, time=0x%08X, code=0x%04X)" % (
            self.k, self.number, self.time, self.code)


def calendar_text(packed):
    """A packed calendar time as dd.mm.20yy hh:mm:ss, or None when its fields are invalid."""
    sec, minute, hour = packed & 0x3F, (packed >> 6) & 0x3F, (packed >> 12) & 0x1F
    year, month, day = (packed >> 17) & 0x3F, (packed >> 23) & 0xF, packed >> 27
    if sec > 59 or minute > 59 or hour > 23 or not 1 <= month <= 12 or day < 1:
        return None
    return "%02d.%02d.%04d %02d:%02d:%02d" % (day, month, 2000 + year, hour, minute, sec)


def meter_text(packed):
    """A packed hour meter (bits 0-5 minutes, bits 6-31 hours) as h:mm."""
    return "%d:%02d" % (packed >> 6, packed & 0x3F)


class DriveInterface:
    def __init__(self, sdo, answer_timeout=2.0, poll_interval=0.005):
        self.sdo = sdo
        self.answer_timeout = answer_timeout
        self.poll_interval = poll_interval

    def _request(self, command, argument=0, answered=True):
        sdo, t = self.sdo, self.sdo.rx.transport
        req = (command << 16) | (argument & 0xFFFF)
        sdo.write(DRV_INTERFACE, SUB_ANS, 0)
        sdo.write(DRV_INTERFACE, SUB_REQ, req)
        deadline = t.now() + self.answer_timeout
        while True:
            if answered:
                done = sdo.read(DRV_INTERFACE, SUB_ANS) == req
            else:
                done = sdo.read(DRV_INTERFACE, SUB_REQ) == 0
            if done:
                break
            if t.now() >= deadline:
                raise ToolTimeout("drive-interface request 0x%08X of node %d not executed within "
                                  "%.3g s" % (req, sdo.node, self.answer_timeout))
            t.sleep(self.poll_interval)
        if not answered:
            return None
        low = sdo.read(DRV_INTERFACE, SUB_LOW)
        high = sdo.read(DRV_INTERFACE, SUB_HIGH)
        sdo.write(DRV_INTERFACE, SUB_ANS, 0)
        return low, high

    def read_event(self, k):
        """The k-th newest record of the event log (k = 0 the newest)."""
        # The node answers a number beyond its ring with whatever its last read left, which
        # would pass for a record, so the tool does not ask for one.
        if not 0 <= k < LOG_RECORDS:
            raise ValueError("event-log records are numbered 0..%d" % (LOG_RECORDS - 1))
        low, high = self._request(READ_FAULT, k)
        return Event(k, low >> 16, high, low & 0xFFFF)

    def read_events(self, count=LOG_RECORDS, stop_at_empty=True):
        out = []
        for k in range(min(count, LOG_RECORDS)):
            ev = self.read_event(k)
            if stop_at_empty and ev.empty:
                break
            out.append(ev)
        return out

    def clear_events(self):
        low, high = self._request(CLEAR_ALL)
        return low == 0 and high == 0

    def reset_hour_meter(self, meter):
        """Resets hour meter 1 (command 3) or 2 (command 5) and requests it saved."""
        if meter not in HOUR_METER_COMMANDS:
            raise ValueError("hour meter must be 1 or 2")
        self._request(HOUR_METER_COMMANDS[meter], answered=False)
