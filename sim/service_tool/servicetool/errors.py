"""Errors of the service tool, each with the exit status the command line reports."""

EXIT_OK = 0
EXIT_ABORT = 1       # the node refused the request with an SDO abort
EXIT_USAGE = 2       # bad command line (argparse uses 2 as well)
EXIT_TIMEOUT = 3     # no answer within the time-out
EXIT_TRANSPORT = 4   # no connection to the bus, or the bus refused the session
EXIT_PROTOCOL = 5    # an answer arrived but does not fit the protocol (CRC, length, command)
EXIT_BUSY = 6        # the node's interface is held by another request


class ToolError(Exception):
    """Base of every failure the tool reports; `exit_status` is the program's exit status."""
    exit_status = EXIT_PROTOCOL


class TransportError(ToolError):
    exit_status = EXIT_TRANSPORT


class ToolTimeout(ToolError):
    exit_status = EXIT_TIMEOUT


class ProtocolError(ToolError):
    exit_status = EXIT_PROTOCOL


class BusyError(ToolError):
    exit_status = EXIT_BUSY


class UsageError(ToolError):
    exit_status = EXIT_USAGE
