"""Replacing some of a folder's entries whole or not at all: the one way make-launcher
replaces its set in OUT and import-site its brand folder beside DIR.

A run locks the folder, deals with what killed runs left, and makes a work folder of its own
inside it (so on the same file system), where the new entries are made. Then, with signals
held: it writes a journal of the old and the new names, moves each old entry aside into the
work folder, moves each new one in, and marks the journal done. A failure on the way moves
everything back before it is reported. The next run that finds a killed run's work folder
finishes (done) or undoes (not done) what was begun.

Others may be able to write to the folder (a shared one, mode 1777 like /tmp), so a work
folder is trusted only by what proves it: a real directory, not a link, owned by this user
with mode 0700, as mkdtemp makes it; its marker, journal, old/ and new/ entries of its own,
reached without following links; every name its journal holds one the caller's rules
allow. Any other work folder is left alone and named in a warning. Every move is made
relative to descriptors of folders checked so, never through a path that could have been
swapped since the check. Which entries the run may replace is decided again under the lock
just before the moves, and an entry that appeared or changed since is refused by name."""

import contextlib
import errno
import json
import os
import shutil
import stat
import tempfile
import time
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field

try:
    import fcntl
except ImportError:  # Windows: no advisory locks; one run at a time is then the user's care
    fcntl = None

from .files import os_reason
from .signals import held
from .text import shown

# In every work folder from the moment it exists: the kit made this folder.
MARKER = "made-by-brindlemoor"
JOURNAL = "journal.json"
DONE = "done"
# How long a run waits for a lock that a killed run's tools still hold while its watchman
# ends them (kit/processes.py); a live run holds it longer, and is then named.
LOCK_WAIT_SECONDS = 10.0
_DIRECTORY = os.O_RDONLY | getattr(os, "O_DIRECTORY", 0) | getattr(os, "O_NOFOLLOW", 0)
_FILE = os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_NONBLOCK", 0)
_JOURNAL_VERSION = 2
# Whether this system renames relative to folders' descriptors (Linux, the BSDs, macOS).
_BY_DESCRIPTOR = os.rename in os.supports_dir_fd


class ReplaceError(Exception):
    """The folder cannot be used, or its entries cannot be replaced; the message names the
    path and why. The folder holds its old entries whole when this is raised."""


@dataclass(frozen=True)
class Rules:
    """What a caller allows in one folder.

    prefix: the work folders' names begin with it.
    name_ok: whether a journal's name is one this caller makes (a relative path of
        components, no "..", nothing absolute; checked here as well).
    owned: the folder's present entries this run may replace; raises ReplaceError naming
        what is in the way.
    busy: the refusal when another run holds the lock (None: wait for it)."""

    prefix: str
    name_ok: Callable[[str], bool]
    owned: Callable[[str], list[str]]
    busy: str | None = None


@dataclass
class Work:
    """A folder opened for one run: locked, its leftovers dealt with, the entries the kit
    may replace there known, and a work folder inside it."""

    path: str
    work: str
    rules: Rules
    owned: list[str]
    seen: dict[str, tuple]
    notes: list[str] = field(default_factory=list)
    committed: bool = False
    kept: bool = False

    def staged(self, name: str) -> str:
        """Where the new `name` is made before it is moved in."""
        return os.path.join(self.work, "new", *name.split("/")) if name else self.new_folder

    @property
    def new_folder(self) -> str:
        return os.path.join(self.work, "new")


def safe_name(name: str) -> bool:
    """A relative path of plain components: no separator but "/", no "." or "..", nothing
    absolute, no empty part."""
    parts = name.split("/")
    return bool(name) and "\\" not in name and all(p not in ("", ".", "..") for p in parts)


def folder_problem(path: str, flag: str) -> str:
    """Why entries in the folder cannot be replaced safely, or "": one that others can write
    to without the sticky bit lets them rename or replace what the kit put there."""
    info = os.stat(path)
    if info.st_mode & stat.S_IWOTH and not info.st_mode & stat.S_ISVTX:
        return (
            f"{flag} {shown(path)} can be written by every user and has no sticky bit, so "
            "anyone could replace what the kit puts there; give a folder of your own, or "
            "set its sticky bit (chmod +t)"
        )
    return ""


def make_folder(path: str, flag: str) -> None:
    """`path` as a folder, made when missing; refused when it is a file, a symbolic link to
    nothing, or cannot be made."""
    if os.path.lexists(path) and not os.path.isdir(path):
        kind = "a symbolic link to nothing" if os.path.islink(path) else "not a folder"
        raise ReplaceError(f"{flag} {shown(path)} is {kind}")
    try:
        os.makedirs(path, exist_ok=True)
    except OSError as error:
        raise ReplaceError(f"{flag} {shown(path)} cannot be made: {os_reason(error)}") from None


@contextlib.contextmanager
def locked(folder: str, busy: str | None, waiting=None) -> Iterator[int]:
    """An exclusive advisory lock on `folder` for the block; the system drops it when the
    last process that holds it ends, however it ends. Yields the lock's descriptor (-1
    where there are no such locks): a child given it keeps the folder locked until the
    child too is gone, so that a build a killed run left going is never built over.

    With `busy`, a lock held elsewhere is waited for LOCK_WAIT_SECONDS at most (`waiting`
    is told once), then refused with `busy`; without, it is waited for."""
    if fcntl is None:
        yield -1
        return
    try:
        fd = os.open(folder, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0))
    except OSError as error:
        raise ReplaceError(f"{shown(folder)} cannot be opened: {os_reason(error)}") from None
    try:
        if busy is None:
            fcntl.flock(fd, fcntl.LOCK_EX)
        else:
            _wait_for(fd, busy, waiting)
        yield fd
    finally:
        os.close(fd)


def _wait_for(fd: int, busy: str, waiting) -> None:
    """Takes the lock, or refuses with `busy` while the run that took it lives. A run that
    was killed may have left tools holding it for the moments its watchman takes to end
    them: that lock is waited for, LOCK_WAIT_SECONDS at most."""
    deadline = time.monotonic() + LOCK_WAIT_SECONDS
    told = False
    while True:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return
        except BlockingIOError:
            if _taker_lives(fd) or time.monotonic() >= deadline:
                raise ReplaceError(busy) from None
        if not told and waiting:
            waiting(
                f"waiting up to {LOCK_WAIT_SECONDS:g} s for the tools of a run that was killed "
                "to end and let go of its lock"
            )
            told = True
        time.sleep(0.1)


def _taker_lives(fd: int) -> bool:
    """Whether the process that took the lock on `fd`'s folder is alive. The system names it
    in /proc/locks for as long as the lock is held, by children it handed the lock to
    too; where that cannot be read, it is taken to live."""
    info = os.fstat(fd)
    key = f"{os.major(info.st_dev):02x}:{os.minor(info.st_dev):02x}:{info.st_ino}"
    try:
        with open("/proc/locks", encoding="ascii") as f:
            lines = f.read().splitlines()
    except OSError:
        return True
    fields = [line.split() for line in lines]
    takers = [f[4] for f in fields if len(f) > 5 and f[1] == "FLOCK" and key in f]
    for taker in takers:
        if not taker.isdigit() or (os.path.isdir(f"/proc/{taker}") and not _is_zombie(taker)):
            return True
    return not takers


def _is_zombie(pid: str) -> bool:
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as f:
            return f.read().rpartition(")")[2].split()[0] == "Z"
    except (OSError, IndexError):
        return False


def fingerprint(path: str) -> tuple:
    """What tells an entry from one put in its place: its kind, identity, size and time."""
    try:
        info = os.lstat(path)
    except FileNotFoundError:
        return ()
    return (stat.S_IFMT(info.st_mode), info.st_dev, info.st_ino, info.st_size, info.st_mtime_ns)


@contextlib.contextmanager
def opened(path: str, rules: Rules, flag: str, waiting=None) -> Iterator[Work]:
    """The folder for one run, from before the new entries are made to after they are in
    place. On the way out, whatever way that is, the work folder goes and the lock is
    dropped; entries not yet committed leave the folder as it was."""
    if not _BY_DESCRIPTOR:
        raise ReplaceError(
            "replacing entries safely needs renames relative to a folder's descriptor, which "
            "this system lacks; run the kit on Linux (on Windows, in WSL)"
        )
    make_folder(path, flag)
    problem = folder_problem(path, flag)
    if problem:
        raise ReplaceError(problem)
    with locked(path, rules.busy, waiting):
        notes = recover(path, rules)
        owned = rules.owned(path)
        seen = {name: fingerprint(os.path.join(path, name)) for name in owned}
        work, done = "", None
        try:
            with held():
                work = tempfile.mkdtemp(prefix=rules.prefix, dir=path)
                for name in (MARKER, "new", "old"):
                    _make(work, name)
            done = Work(path, work, rules, owned, seen, notes)
            yield done
        except OSError as error:
            raise ReplaceError(f"{flag} {shown(path)} cannot be written: {os_reason(error)}")
        finally:
            # A work folder still holding part of the old entries stays for the next run.
            if work and not (done and done.kept):
                with held():
                    shutil.rmtree(work, ignore_errors=True)


def _make(work: str, name: str) -> None:
    if name == MARKER:
        os.close(os.open(os.path.join(work, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
    else:
        os.mkdir(os.path.join(work, name), 0o700)


def claim(work: Work, names: list[str]) -> None:
    """Refuses the run, before anything is moved, when one of the new names is taken by
    something the kit may not replace, or lies below a folder that is not this user's."""
    for name in names:
        path = os.path.join(work.path, *name.split("/"))
        if os.path.lexists(path) and name not in work.owned:
            raise ReplaceError(f"{shown(path)} is in the way: the kit did not make it")
        parent = work.path
        for part in name.split("/")[:-1]:
            parent = os.path.join(parent, part)
            if os.path.lexists(parent) and not _own_folder(os.lstat(parent)):
                raise ReplaceError(
                    f"{shown(parent)} is not a folder of yours, and the kit writes into it"
                )


def _own_folder(info: os.stat_result) -> bool:
    return stat.S_ISDIR(info.st_mode) and info.st_uid == os.geteuid()


def own_entry(path: str, folder: bool) -> bool:
    """Whether `path` is this user's own regular file (or, with `folder`, folder), and no
    link: what a run may take for one of its own."""
    try:
        info = os.lstat(path)
    except OSError:
        return False
    kind = stat.S_ISDIR if folder else stat.S_ISREG
    return kind(info.st_mode) and info.st_uid == os.geteuid()


def recheck(work: Work) -> None:
    """Decides again, under the lock and just before the moves, which entries may be
    replaced: an entry that appeared, went or changed since the run began is refused."""
    owned = work.rules.owned(work.path)
    for name in sorted(set(owned) | set(work.owned)):
        now = fingerprint(os.path.join(work.path, *name.split("/")))
        if name not in work.owned or name not in owned or now != work.seen.get(name):
            raise ReplaceError(
                f"{shown(os.path.join(work.path, name))} appeared or changed while this "
                "run was making its own; it is left as it is, and so is everything else"
            )


def commit(work: Work, names: list[str]) -> None:
    """Replaces the owned entries with the staged `names` (moved in in their order), whole,
    or raises ReplaceError with the folder as it was."""
    claim(work, names)
    with held():
        recheck(work)
        journal = {"version": _JOURNAL_VERSION, "old": work.owned, "new": names}
        try:
            _write_journal(work.work, journal)
            with _folders(work.path, work.work) as (outfd, basefd, oldfd, newfd):
                for number, name in enumerate(work.owned):
                    _move(outfd, name, oldfd, str(number))
                for name in names:
                    _move(newfd, name, outfd, name, into=True)
                _sync_fd(outfd)
                os.close(os.open(DONE, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600, dir_fd=basefd))
                _prune(outfd, work.owned, names)
        except (OSError, ReplaceError) as error:
            reason = (
                str(error)
                if isinstance(error, ReplaceError)
                else f"{shown(error.filename or work.path)}: {os_reason(error)}"
            )
            left = undo(work.path, work.work, journal)
            if left:
                work.kept = True
                raise ReplaceError(
                    f"{reason}; and the old entries could not all be put back ({left}); "
                    f"the next run into {shown(work.path)} finishes that"
                ) from None
            raise ReplaceError(f"{reason}; {shown(work.path)} is left as it was") from None
        work.committed = True


@contextlib.contextmanager
def _folders(folder: str, work: str) -> Iterator[tuple[int, int, int, int]]:
    """Descriptors of the folder, the work folder in it and that one's old/ and new/, each
    opened without following a link."""
    fds = []
    try:
        fds.append(os.open(folder, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0)))
        base = os.open(os.path.basename(work), _DIRECTORY, dir_fd=fds[0])
        fds.append(base)
        fds.append(os.open("old", _DIRECTORY, dir_fd=base))
        fds.append(os.open("new", _DIRECTORY, dir_fd=base))
        yield fds[0], fds[1], fds[2], fds[3]
    finally:
        for fd in fds:
            os.close(fd)


def _parent(rootfd: int, name: str, make: bool) -> tuple[int, str]:
    """(a descriptor of the folder that holds `name` below `rootfd`, the last component):
    each folder on the way opened without following a link, made when `make` and missing.
    The caller closes the descriptor."""
    parts = name.split("/")
    fd = os.dup(rootfd)
    try:
        for part in parts[:-1]:
            if make:
                with contextlib.suppress(FileExistsError):
                    os.mkdir(part, 0o755, dir_fd=fd)
            inner = os.open(part, _DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
    except BaseException:
        os.close(fd)
        raise
    return fd, parts[-1]


def _move(fromfd: int, source: str, tofd: int, target: str, into: bool = False) -> None:
    """Renames `source` below `fromfd` to `target` below `tofd`; with `into`, refused when
    something stands at the target already (it appeared since the claim)."""
    src, src_leaf = _parent(fromfd, source, False)
    try:
        dst, dst_leaf = _parent(tofd, target, into)
        try:
            if into and _exists(dst, dst_leaf):
                raise ReplaceError(f"{shown(target)} appeared while the entries were replaced")
            os.rename(src_leaf, dst_leaf, src_dir_fd=src, dst_dir_fd=dst)
        finally:
            os.close(dst)
    finally:
        os.close(src)


def _exists(fd: int, name: str) -> bool:
    try:
        os.stat(name, dir_fd=fd, follow_symlinks=False)
    except FileNotFoundError:
        return False
    return True


def _prune(outfd: int, old: list[str], new: list[str]) -> None:
    """Removes the folders that only the old entries filled (a manifest of an older version):
    each only when empty, so a folder that holds anything of the user's stays."""
    keep = {"/".join(n.split("/")[:i]) for n in new for i in range(1, n.count("/") + 1)}
    folders = {"/".join(n.split("/")[:i]) for n in old for i in range(1, n.count("/") + 1)}
    for folder in sorted(folders - keep, key=lambda f: -f.count("/")):
        with contextlib.suppress(OSError):
            fd, leaf = _parent(outfd, folder, False)
            try:
                os.rmdir(leaf, dir_fd=fd)
            finally:
                os.close(fd)


def _write_journal(work: str, journal: dict) -> None:
    path = os.path.join(work, JOURNAL)
    with open(path + ".part", "x", encoding="utf-8") as f:
        json.dump(journal, f)
        f.flush()
        os.fsync(f.fileno())
    os.rename(path + ".part", path)
    _sync(work)


def _sync(folder: str) -> None:
    """Puts a folder's renames on disk, where the system allows a folder to be synced."""
    with contextlib.suppress(OSError, AttributeError):
        fd = os.open(folder, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0))
        try:
            os.fsync(fd)
        finally:
            os.close(fd)


def _sync_fd(fd: int) -> None:
    with contextlib.suppress(OSError):
        os.fsync(fd)


def _aside(journal: dict, number: int, name: str) -> str:
    """Where the old entry `name` waits in old/: by its place in the journal (a journal of
    an earlier kit kept it by its own name)."""
    return str(number) if journal.get("version") == _JOURNAL_VERSION else name


def undo(folder: str, work: str, journal: dict) -> str:
    """Puts back the old entries a replacement had begun to move: each new one that reached
    the folder back into the work folder, then each old one back into the folder. Returns
    "" when all is back, else what is still in the work folder."""
    problems = []
    with _folders(folder, work) as (outfd, _, oldfd, newfd):
        for name in reversed(journal["new"]):
            if not _reachable(newfd, name) and _reachable(outfd, name):
                try:
                    _move(outfd, name, newfd, name, into=True)
                except (OSError, ReplaceError) as error:
                    problems.append(f"{shown(os.path.join(folder, name))}: {_reason(error)}")
        for number, name in enumerate(journal["old"]):
            aside = _aside(journal, number, name)
            if _exists(oldfd, aside):
                try:
                    if _reachable(outfd, name):
                        raise OSError(errno.EEXIST, "something else stands there now")
                    _move(oldfd, aside, outfd, name, into=True)
                except (OSError, ReplaceError) as error:
                    problems.append(f"{shown(os.path.join(folder, name))}: {_reason(error)}")
        _sync_fd(outfd)
    return "; ".join(problems)


def _reason(error: BaseException) -> str:
    return os_reason(error) if isinstance(error, OSError) else str(error)


def _reachable(rootfd: int, name: str) -> bool:
    try:
        fd, leaf = _parent(rootfd, name, False)
    except OSError:
        return False
    try:
        return _exists(fd, leaf)
    finally:
        os.close(fd)


def recover(folder: str, rules: Rules) -> list[str]:
    """Deals with the work folders that killed runs left in the folder: a replacement that
    was done is cleared away, one that was begun is undone, one that never began is removed.
    Returns notes for the user: what was put back, and the work folders that are not this
    user's own and are left alone."""
    notes, foreign = [], []
    for entry in sorted(os.listdir(folder)):
        if not entry.startswith(rules.prefix):
            continue
        path = os.path.join(folder, entry)
        with held():
            verdict = _recover_one(folder, path, rules)
        if verdict == "foreign":
            foreign.append(shown(path))
        elif verdict:
            notes.append(verdict)
    if foreign:
        notes.append(
            f"left alone, as not work folders of yours (not a folder of mode 0700 that you "
            f"own, or holding links): {', '.join(foreign)}"
        )
    return notes


def _recover_one(folder: str, path: str, rules: Rules) -> str:
    """One work folder: "" when it was cleared, "foreign" when it is left alone, else a
    note of what was put back; raises ReplaceError for a journal that names what the
    caller never makes."""
    try:
        fd = os.open(path, _DIRECTORY)
    except FileNotFoundError:
        return ""
    except OSError:  # a link, a file, or another user's folder
        return "foreign"
    try:
        info = os.fstat(fd)
        if info.st_uid != os.geteuid() or stat.S_IMODE(info.st_mode) != 0o700:
            return "foreign"
        parts = _parts(fd)
    finally:
        os.close(fd)
    if parts is None:
        return "foreign"
    if not parts["marker"]:
        # Made, and killed before its marker: nothing of it was ever used.
        with contextlib.suppress(OSError):
            os.rmdir(path)
        return ""
    journal = parts["journal"]
    if journal is not None and not parts["done"]:
        bad = [
            n for n in journal["old"] + journal["new"] if not (safe_name(n) and rules.name_ok(n))
        ]
        if bad:
            raise ReplaceError(
                f"the work folder {shown(path)} holds a journal naming {shown(bad[0])}, which "
                "the kit never makes; nothing is moved: look at it, and remove it"
            )
        left = undo(folder, path, journal)
        if left:
            raise ReplaceError(
                f"a killed run left {shown(path)} half done, and its old entries "
                f"cannot be put back: {left}"
            )
        shutil.rmtree(path, ignore_errors=True)
        return f"the entries a killed run had begun to replace are put back from {shown(path)}"
    if journal is not None:
        with contextlib.suppress(OSError):
            outfd = os.open(folder, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0))
            try:
                _prune(outfd, journal["old"], journal["new"])
            finally:
                os.close(outfd)
    shutil.rmtree(path, ignore_errors=True)
    return ""


def _parts(fd: int) -> dict | None:
    """What a work folder holds, each reached without following a link: None when any of
    its marker, journal, done mark, old/ or new/ is not an entry of its own."""
    found = {"marker": False, "journal": None, "done": False}
    for name, kind in ((MARKER, stat.S_ISREG), (DONE, stat.S_ISREG), (JOURNAL, stat.S_ISREG)):
        try:
            info = os.stat(name, dir_fd=fd, follow_symlinks=False)
        except FileNotFoundError:
            continue
        if not kind(info.st_mode) or info.st_uid != os.geteuid():
            return None
        found[{MARKER: "marker", DONE: "done", JOURNAL: "journal"}[name]] = True
    for name in ("old", "new"):
        try:
            info = os.stat(name, dir_fd=fd, follow_symlinks=False)
        except FileNotFoundError:
            continue
        if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.geteuid():
            return None
    if found["journal"]:
        found["journal"] = _read_journal(fd)
    else:
        found["journal"] = None
    return found


def _read_journal(fd: int) -> dict | None:
    try:
        handle = os.open(JOURNAL, _FILE, dir_fd=fd)
    except OSError:
        return None
    try:
        with os.fdopen(handle, encoding="utf-8") as f:
            journal = json.loads(f.read(1024 * 1024))
    except (OSError, ValueError):
        return None
    if not isinstance(journal, dict) or not all(
        isinstance(journal.get(key), list) and all(isinstance(n, str) for n in journal[key])
        for key in ("old", "new")
    ):
        return None
    return journal
