"""Every process a run starts, however deep, ends with the run, however the run ends.

Neither a parent's pid nor a process group finds them all: the kit starts each tool in a
session of its own (so that a terminal's Ctrl-C reaches the kit alone, which then ends the
tools in order), cmake starts ninja, ninja puts each command in a group of its own, and an
orphan goes to init. What every one of them keeps is its environment: each run adds a mark
of its own to BRINDLEMOOR_RUN (a nested run, such as a signing step that ninja starts,
adds its own after its parent's), and a process bearing the mark is the run's, whatever
its group or parent.

A SIGKILL gives the run itself no moment to act, so each run forks a watchman at its first
moment: a small process in a session of its own that waits on a pipe only the run holds.
When the pipe closes, the run is over however it ended, and the watchman ends every
process that bears the run's mark. This is chosen over PR_SET_PDEATHSIG, which reaches only
the direct child (cmake, not ninja's compilers), and over making the run a subreaper,
whose orphans go to init the moment the run itself is killed.

Linux only (/proc); elsewhere there are no marks and a run ends its tools' groups alone."""

import contextlib
import os
import secrets
import signal
import sys
import time
from dataclasses import dataclass

MARK = "BRINDLEMOOR_RUN"
# How long the tools of an ended run get to tidy up after SIGTERM before SIGKILL.
GRACE_SECONDS = 5.0
# The same, for a run that was killed: its next run may be waiting on a lock they hold.
KILLED_GRACE_SECONDS = 2.0
_PROC = "/proc"


@dataclass(frozen=True)
class Run:
    """This process's run: its mark, and the pipe whose closing wakes its watchman."""

    mark: str = ""
    watchman: int = 0
    pipe: int = -1


def supported() -> bool:
    return sys.platform.startswith("linux") and os.path.isdir(os.path.join(_PROC, "self"))


def begin() -> Run:
    """Marks this process's environment with a run of its own and forks its watchman.
    Called before anything is opened or started, so that the watchman holds no lock, file
    or child of the run's."""
    if not supported():
        return Run()
    mark = secrets.token_hex(8)
    inherited = os.environ.get(MARK, "")
    os.environ[MARK] = f"{inherited}:{mark}" if inherited else mark
    # os.pipe's descriptors are not inherited by what the run starts: only this process
    # holds the writing end, so it closes when this process ends, and not before.
    readable, writable = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(writable)
            _watch(readable, mark)
        finally:
            os._exit(0)
    os.close(readable)
    return Run(mark, pid, writable)


def _watch(readable: int, mark: str) -> None:
    # Out of the run's session, no terminal signal reaches it. SIGTERM ends it, as it must
    # when an enclosing run ends everything bearing its mark, this watchman among them.
    os.setsid()
    for name in ("SIGINT", "SIGTERM", "SIGHUP", "SIGTSTP", "SIGCONT"):
        signal.signal(getattr(signal, name), signal.SIG_DFL)
    # Holding the run's stdout would keep a reader of it (a pipe, $(...)) waiting.
    quiet = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(quiet, fd)
    os.closerange(3, readable)
    os.closerange(readable + 1, 1024)
    with contextlib.suppress(OSError):
        while os.read(readable, 1):
            pass
    end(mark, KILLED_GRACE_SECONDS)


def finish(run: Run) -> None:
    """The run's normal end: whatever of it still lives is ended, then the watchman is let
    go and waited for."""
    if not run.mark:
        return
    end(run.mark, GRACE_SECONDS)
    os.close(run.pipe)
    with contextlib.suppress(ChildProcessError):
        os.waitpid(run.watchman, 0)


def own_mark() -> str:
    """This process's own mark, the last one in its environment, or ""."""
    return os.environ.get(MARK, "").rpartition(":")[2] if supported() else ""


def marked(mark: str) -> list[int]:
    """The live processes, other than this one, that bear `mark`. A zombie's environment
    reads as empty, so a process that has ended is never among them."""
    if not mark:
        return []
    found = []
    me = os.getpid()
    for entry in os.listdir(_PROC):
        if entry.isdigit() and int(entry) != me and mark in _marks_of(entry):
            found.append(int(entry))
    return found


def _marks_of(pid: str) -> list[str]:
    try:
        with open(os.path.join(_PROC, pid, "environ"), "rb") as f:
            environment = f.read()
    except OSError:  # gone, or another user's
        return []
    prefix = MARK.encode() + b"="
    for item in environment.split(b"\0"):
        if item.startswith(prefix):
            return item[len(prefix) :].decode("ascii", "replace").split(":")
    return []


def signal_marked(mark: str, signum: int) -> None:
    """Sends `signum` to every process bearing `mark`. Through a pidfd where the system has
    them, with the mark read again after it is opened, so that a pid freed and reused
    meanwhile is never signalled."""
    for pid in marked(mark):
        _send(pid, mark, signum)


def _send(pid: int, mark: str, signum: int) -> None:
    opener = getattr(os, "pidfd_open", None)
    sender = getattr(signal, "pidfd_send_signal", None)
    if opener is None or sender is None:
        with contextlib.suppress(OSError):
            os.kill(pid, signum)
        return
    try:
        fd = opener(pid)
    except OSError:
        return
    try:
        if mark in _marks_of(str(pid)):
            with contextlib.suppress(OSError):
                sender(fd, signum)
    finally:
        os.close(fd)


def end(mark: str, grace: float) -> None:
    """Ends every process bearing `mark`: SIGTERM (with SIGCONT, so that one stopped by
    Ctrl-Z hears it), up to `grace` seconds for them to tidy up, then SIGKILL until none is
    left."""
    if not mark or not marked(mark):
        return
    signal_marked(mark, signal.SIGTERM)
    signal_marked(mark, signal.SIGCONT)
    deadline = time.monotonic() + grace
    while marked(mark) and time.monotonic() < deadline:
        time.sleep(0.02)
    while marked(mark):
        signal_marked(mark, signal.SIGKILL)
        time.sleep(0.01)
