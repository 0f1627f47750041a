#!/usr/bin/env python3
"""Makes one Windows Installer package of the launcher, the same bytes from the same inputs:

    package.py WXS EXE TEXT OUT

The build's packaging step; the work is the kit's (kit/package.py)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from kit.package import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main(sys.argv))
