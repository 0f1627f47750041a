"""The external tools the kit runs, one module each; each is the only place its command line
is written. This is how any of them is run: found on PATH, given no terminal, bounded in
time, and a missing one named with the Debian package that brings it."""

import shutil
import subprocess

from ..files import os_reason
from ..text import SHOWN_CHARACTERS, visible


def run(program: str, package: str, *args: str, stdin: bytes = b"",
        seconds: float | None = None, cwd: str | None = None) -> tuple[bytes, str]:
    """(what the tool wrote, "" or what went wrong, in its own words when it said any)."""
    found = shutil.which(program)
    if not found:
        return b"", (f"{program} is not installed (Debian package {package}; scripts/deps "
                     f"installs it)")
    try:
        done = subprocess.run([found, *args], input=stdin, capture_output=True, check=False,
                              timeout=seconds, cwd=cwd)
    except subprocess.TimeoutExpired:
        return b"", f"{program} took longer than {seconds:g} s"
    except OSError as error:
        return b"", f"{program} could not be started: {os_reason(error)}"
    if done.returncode != 0:
        said = (done.stderr or done.stdout).decode("utf-8", "replace").strip()
        return b"", f"{program} failed: " + (visible(said[:SHOWN_CHARACTERS]) or
                                              f"exit status {done.returncode}")
    return done.stdout, ""
