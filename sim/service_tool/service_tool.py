#!/usr/bin/python3
"""Service tool of the boards over a socketcand endpoint; see `service_tool.py --help`."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from servicetool.cli import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
