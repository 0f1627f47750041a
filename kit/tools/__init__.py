"""The external tools the kit runs, one module each; each is the only place its command line
is written. This is how any of them is run: found on PATH, given no terminal, bounded in
time, and a missing one named with the Debian package that brings it."""

import os
import shutil
import signal
import subprocess

from .. import processes
from ..files import os_reason
from ..signals import child_start, held
from ..text import SHOWN_CHARACTERS, visible


class ToolFailed(Exception):
    """A tool that is missing, could not be started, took too long or failed; the message says
    which, in the tool's own words where it gave any."""


class ToolMissing(ToolFailed):
    """A tool that is not installed; the message names the Debian package that brings it."""


def installed(program: str, package: str) -> str:
    """The path of `program` on PATH; raises ToolMissing, naming the Debian package."""
    found = shutil.which(program)
    if not found:
        raise ToolMissing(
            f"{program} is not installed (Debian package {package}; scripts/deps installs it)"
        )
    return found


def run(
    program: str,
    package: str,
    *args: str,
    stdin: bytes = b"",
    seconds: float | None = None,
    cwd: str | None = None,
    env: dict | None = None,
) -> tuple[bytes, str]:
    """(what the tool wrote, "" or what went wrong, in its own words when it said any); a
    tool that is not installed raises ToolMissing."""
    found = installed(program, package)
    try:
        done = complete([found, *args], stdin, seconds, cwd, env)
    except subprocess.TimeoutExpired:
        return b"", f"{program} took longer than {seconds:g} s"
    except OSError as error:
        return b"", f"{program} could not be started: {os_reason(error)}"
    if done.returncode != 0:
        said = (done.stderr or done.stdout).decode("utf-8", "replace").strip()
        return b"", f"{program} failed: " + (
            visible(said[:SHOWN_CHARACTERS]) or f"exit status {done.returncode}"
        )
    return done.stdout, ""


def complete(
    argv: list[str],
    stdin: bytes = b"",
    seconds: float | None = None,
    cwd: str | None = None,
    env: dict | None = None,
    keep_fds: tuple[int, ...] = (),
) -> subprocess.CompletedProcess:
    """Runs argv to its end with its output captured. It runs in a process group of its own,
    and however this call is left (a timeout, Ctrl-C, SIGTERM) the whole group is ended
    before it returns: cmake's ninja and ninja's compilers go with cmake, none is left
    writing into a folder that is being put back. `keep_fds` are handed down to it (a
    folder's lock)."""
    process = None
    try:
        # Started with signals held: a stop that came while Popen was still making the
        # child would leave a child that nothing here knows of.
        with held():
            process = subprocess.Popen(
                argv,
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                cwd=cwd,
                env=env,
                pass_fds=tuple(fd for fd in keep_fds if fd >= 0),
                start_new_session=hasattr(os, "killpg"),
                preexec_fn=child_start(),
            )
        out, err = process.communicate(stdin, timeout=seconds)
    except BaseException:
        if process is not None:
            _end(process)
        raise
    finally:
        if process is not None:
            for stream in (process.stdin, process.stdout, process.stderr):
                stream.close()
    return subprocess.CompletedProcess(argv, process.returncode, out, err)


def _end(process: subprocess.Popen) -> None:
    """Ends the tool's group and, beyond it, every process of this run (ninja's commands
    are in groups of their own); then waits for the tool."""
    with held():
        _signal_group(process, signal.SIGTERM)
        processes.end(processes.own_mark(), processes.GRACE_SECONDS)
        try:
            process.wait(processes.GRACE_SECONDS)
        except subprocess.TimeoutExpired:
            pass
        # The leader is gone or deaf; what it started may still be in its group.
        _signal_group(process, getattr(signal, "SIGKILL", signal.SIGTERM))
        process.wait()


def _signal_group(process: subprocess.Popen, signum: int) -> None:
    try:
        if hasattr(os, "killpg"):
            os.killpg(process.pid, signum)
        else:
            process.kill()
    except (ProcessLookupError, PermissionError):
        pass
