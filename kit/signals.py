"""Ctrl-C and SIGTERM as an exception the entry points turn into one line and an exit
status, and the stretches of a run that no signal may cut in two."""

import contextlib
import importlib
import signal
import sys
from collections.abc import Iterator

_STOPPING = (signal.SIGINT, signal.SIGTERM)


class Interrupted(Exception):
    """A run was asked to stop. Raised from a signal handler, so it can arrive between any
    two steps; every folder the run has open is put back on the way out."""

    def __init__(self, signum: int):
        super().__init__(signal.Signals(signum).name)
        self.status = 128 + signum


def _stop(signum, _frame):
    raise Interrupted(signum)


def install() -> None:
    """SIGINT and SIGTERM raise Interrupted from here on, in place of KeyboardInterrupt's
    traceback and SIGTERM's silent death that skips every clean-up."""
    for signum in _STOPPING:
        signal.signal(signum, _stop)


@contextlib.contextmanager
def held() -> Iterator[None]:
    """Signals that arrive inside the block wait until it is over: a change of several
    steps (moving a set of files, putting one back) is done whole or not begun."""
    if not hasattr(signal, "pthread_sigmask"):
        yield
        return
    before = signal.pthread_sigmask(signal.SIG_BLOCK, _STOPPING)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, before)


def child_start():
    """What a child runs before its program, where signals can be held: it takes SIGINT and
    SIGTERM again, which held() had kept from its parent at the moment it was made."""
    if not hasattr(signal, "pthread_sigmask"):
        return None
    return lambda: signal.pthread_sigmask(signal.SIG_UNBLOCK, _STOPPING)


def entry(program: str, module: str, argv: list[str]) -> int:
    """Runs `module`'s main(argv) with the handlers in place from the first moment, so that
    a stop while Python is still importing the kit is one line too."""
    install()
    try:
        return importlib.import_module(module).main(argv)
    except Interrupted as stop:
        print(f"{program}: interrupted", file=sys.stderr)
        return stop.status
