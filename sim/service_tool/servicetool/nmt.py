"""NMT commands (identifier 0x000: command byte, node ID byte, 0 = all nodes) and heartbeats.

What the boards do with each command:
  start       (0x01) → operational (5)
  stop        (0x02) → stopped (4)
  preop       (0x80) → pre-operational (127)
  reset-node  (0x81) → K1921 boards: software reset; dio_module: ignored
  reset-comm  (0x82) → re-initialise the CAN node; the state stays
"""

from .transport import Frame, Receiver

NMT_ID = 0x000
HEARTBEAT_BASE = 0x700

NMT_COMMANDS = {
    "start": 0x01,
    "stop": 0x02,
    "preop": 0x80,
    "reset-node": 0x81,
    "reset-comm": 0x82,
}

NODE_STATES = {0: "boot-up", 4: "stopped", 5: "operational", 127: "pre-operational"}


def state_name(state):
    return NODE_STATES.get(state, "unknown state %d" % state)


def send_nmt(bus, command, node):
    """Sends one NMT command to `node` (0 = every node on the line)."""
    if isinstance(command, str):
        if command not in NMT_COMMANDS:
            raise ValueError("unknown NMT command %r (%s)" % (command, ", ".join(NMT_COMMANDS)))
        command = NMT_COMMANDS[command]
    if not 0 <= node <= 127:
        raise ValueError("node ID must be 0..127")
    bus.send(Frame(NMT_ID, bytes([command, node])))


def wait_heartbeat(bus, node, timeout):
    """State byte of the next heartbeat of `node`; ToolTimeout when none comes."""
    rx = bus if isinstance(bus, Receiver) else Receiver(bus)
    hb = HEARTBEAT_BASE + node
    rx.discard(lambda f: f.can_id == hb)
    f = rx.wait_for(lambda f: f.can_id == hb and len(f.data) >= 1, timeout,
                    "heartbeat of node %d" % node)
    return f.data[0]
