"""Ctrl-C, SIGTERM and a closed terminal as an exception the entry points turn into one
line and an exit status; Ctrl-Z and fg passed on to the run's tools; a reader of the
output that goes away; and the stretches of a run that no signal may cut in two. Every
Python entry of the kit runs through `entry` or `run_main`, the steps ninja starts
included, so each installs the same handlers."""

import contextlib
import importlib
import io
import os
import signal
import sys
from collections.abc import Callable, Iterator

from . import processes

_STOPPING = tuple(
    getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP") if hasattr(signal, name)
)


class Interrupted(Exception):
    """A run was asked to stop. Raised from a signal handler, so it can arrive between any
    two steps; every folder the run has open is put back on the way out."""

    def __init__(self, signum: int):
        super().__init__(signal.Signals(signum).name)
        self.status = 128 + signum


def _stop(signum, _frame):
    raise Interrupted(signum)


def _suspend(_signum, _frame):
    """Ctrl-Z: the run's tools are in sessions of their own, which the terminal does not
    stop, so they are stopped here first, then this process as the terminal asked; fg
    continues this process, which continues them."""
    mark = processes.own_mark()
    processes.signal_marked(mark, signal.SIGSTOP)
    signal.signal(signal.SIGTSTP, signal.SIG_DFL)
    os.kill(os.getpid(), signal.SIGTSTP)
    signal.signal(signal.SIGTSTP, _suspend)
    processes.signal_marked(mark, signal.SIGCONT)


def _resume(_signum, _frame):
    processes.signal_marked(processes.own_mark(), signal.SIGCONT)


def install() -> None:
    """SIGINT, SIGTERM and SIGHUP raise Interrupted from here on, in place of
    KeyboardInterrupt's traceback and the silent death that skips every clean-up."""
    for signum in _STOPPING:
        signal.signal(signum, _stop)
    if processes.supported():
        signal.signal(signal.SIGTSTP, _suspend)
        signal.signal(signal.SIGCONT, _resume)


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
    """What a child runs before its program, where signals can be held: it takes the
    stopping signals again, which held() had kept from its parent at the moment it was
    made."""
    if not hasattr(signal, "pthread_sigmask"):
        return None
    return lambda: signal.pthread_sigmask(signal.SIG_UNBLOCK, _STOPPING)


class _Forgiving(io.TextIOWrapper):
    """A standard stream whose reader may go away (`| head -1`, a closed terminal): the
    first write that finds it gone points the descriptor at the null device, and the run
    goes on without a word, as a command in a pipeline should."""

    def write(self, text):
        try:
            return super().write(text)
        except OSError:
            self._drop()
            return len(text)

    def flush(self):
        try:
            super().flush()
        except OSError:
            self._drop()

    def _drop(self):
        quiet = os.open(os.devnull, os.O_WRONLY)
        os.dup2(quiet, self.fileno())
        os.close(quiet)
        with contextlib.suppress(OSError, ValueError):
            super().flush()


def _forgiving(stream):
    if not hasattr(stream, "buffer"):
        return stream
    return _Forgiving(
        stream.buffer,
        encoding=stream.encoding,
        errors=stream.errors,
        line_buffering=stream.line_buffering,
        write_through=True,
    )


def run_main(program: str, main: Callable[[list[str]], int], argv: list[str]) -> int:
    """Runs main(argv) as one run of the kit: its handlers and streams in place, its
    processes marked, and every one of them ended before this returns."""
    install()
    sys.stdout, sys.stderr = _forgiving(sys.stdout), _forgiving(sys.stderr)
    run = processes.begin()
    try:
        return main(argv)
    except Interrupted as stop:
        print(f"{program}: interrupted", file=sys.stderr)
        return stop.status
    finally:
        # Nothing may cut the ending of the run's processes short.
        with held():
            processes.finish(run)


def entry(program: str, module: str, argv: list[str]) -> int:
    """run_main of `module`'s main, the handlers in place from the first moment, so that a
    stop while Python is still importing the kit is one line too."""
    install()
    try:
        main = importlib.import_module(module).main
    except Interrupted as stop:
        print(f"{program}: interrupted", file=sys.stderr)
        return stop.status
    return run_main(program, main, argv)
