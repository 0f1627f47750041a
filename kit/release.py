"""The output folder of make-launcher: what of it the kit may replace, one run at a time, and
its set of artefacts replaced all at once or not at all.

The kit owns in OUT only what it can tell it made: the files a SHA256SUMS of its own lists
(one executable, two packages and a ZIP of one name and version, and the winget/ folder
when it lists manifests there), that SHA256SUMS, and a brand/ folder holding the
sources.tsv that import-site writes. Everything else there is the
user's, and a run that would have to replace any of it is refused before it builds.

A run builds the new set in a work folder of its own inside OUT (so on the same file
system), then, with signals held: writes a journal of the old and the new names, moves each
old artefact aside into the work folder, moves each new one in, SHA256SUMS last, and marks
the journal done. A failure on the way moves everything back before it is reported. A run
that was killed leaves its work folder, marker and journal behind; the next run into OUT
reads them and finishes (journal done) or undoes (not done) what was begun."""

import contextlib
import json
import os
import re
import shutil
import tempfile
from collections.abc import Iterator
from dataclasses import dataclass, field

try:
    import fcntl
except ImportError:  # Windows: no advisory locks; one run at a time is then the user's care
    fcntl = None

from .files import os_reason
from .names import artefact_names
from .signals import held
from .text import shown

SUMS = "SHA256SUMS"
BRAND = "brand"
# What import-site writes into every brand folder: the sign that the kit made it.
BRAND_MARK = "sources.tsv"
WORK_PREFIX = ".brindlemoor-"
# In every work folder from the moment it exists: the kit made this folder.
MARKER = "made-by-brindlemoor"
JOURNAL = "journal.json"
DONE = "done"
# Written once before the build: a disk too full for this much is too full for a set.
PROBE_BYTES = 1024 * 1024


class OutError(Exception):
    """The output folder cannot be used, or the set in it cannot be replaced; the message
    names the path and why. OUT holds its old set whole when this is raised."""


_SUMS_LINE = re.compile(r"([0-9a-f]{64})  ([A-Za-z0-9][A-Za-z0-9_.-]*)")
# The package manager's manifests, below winget/ (kit/winget.py names them).
_MANIFEST_LINE = re.compile(
    r"([0-9a-f]{64})  (winget/manifests(?:/[A-Za-z0-9_][A-Za-z0-9_.-]*)+\.yaml)"
)
WINGET = "winget"
_EXE = re.compile(r"([A-Za-z0-9][A-Za-z0-9_-]*)\.exe")
_ZIP = re.compile(r"([A-Za-z0-9][A-Za-z0-9_-]*)-([0-9]+\.[0-9]+\.[0-9]+)-win64\.zip")


def kit_sums(text: str) -> list[str] | None:
    """The names a SHA256SUMS lists when it is one the kit wrote: one line per artefact of
    exactly one set, and any number of its manifests below winget/ (not among the names).
    None for anything else, which is then the user's own file."""
    names = []
    for line in text.splitlines():
        # A manifest's path part never starts with a dot, so none is "." or "..".
        if _MANIFEST_LINE.fullmatch(line):
            continue
        found = _SUMS_LINE.fullmatch(line)
        if not found:
            return None
        names.append(found.group(2))
    exe = next((m for m in map(_EXE.fullmatch, names) if m), None)
    package = next((m for m in map(_ZIP.fullmatch, names) if m), None)
    if not exe or not package or exe.group(1) != package.group(1):
        return None
    if sorted(names) != sorted(artefact_names(package.group(1), package.group(2))):
        return None
    return names


@dataclass
class Out:
    """An output folder opened for one run: locked, its leftovers dealt with, what the kit
    owns there known, and a work folder inside it."""

    path: str
    work: str
    owned: list[str]
    notes: list[str] = field(default_factory=list)
    committed: bool = False
    kept: bool = False

    def staged(self, name: str) -> str:
        """Where the new `name` is made before it is moved in."""
        return os.path.join(self.work, "new", name)


@contextlib.contextmanager
def locked(folder: str, what: str) -> Iterator[int]:
    """An exclusive advisory lock on `folder` for the block; the system drops it when the
    last process that holds it ends, however it ends. Yields the lock's descriptor (-1
    where there are no such locks): a child given it keeps the folder locked until the
    child too is gone, so that a build a killed run left going is never built over."""
    if fcntl is None:
        yield -1
        return
    try:
        fd = os.open(folder, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0))
    except OSError as error:
        raise OutError(f"{shown(folder)} cannot be opened: {os_reason(error)}") from None
    try:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise OutError(
                f"another make-launcher run is using {shown(folder)} ({what}); "
                "let it end, or give another --out"
            ) from None
        yield fd
    finally:
        os.close(fd)


def make_folder(path: str, flag: str) -> None:
    """`path` as a folder, made when missing; refused when it is a file, a symbolic link to
    nothing, or cannot be made."""
    if os.path.lexists(path) and not os.path.isdir(path):
        kind = "a symbolic link to nothing" if os.path.islink(path) else "not a folder"
        raise OutError(f"{flag} {shown(path)} is {kind}")
    try:
        os.makedirs(path, exist_ok=True)
    except OSError as error:
        raise OutError(f"{flag} {shown(path)} cannot be made: {os_reason(error)}") from None


@contextlib.contextmanager
def opened(path: str, writes_brand: bool) -> Iterator[Out]:
    """OUT for one run, from before the build to after the set is in place. On the way out,
    whatever way that is, the work folder goes and the lock is dropped; a set not yet
    committed leaves OUT as it was."""
    make_folder(path, "--out")
    with locked(path, "its output folder"):
        notes = recover(path)
        owned = owned_names(path, writes_brand)
        with held():
            try:
                work = tempfile.mkdtemp(prefix=WORK_PREFIX, dir=path)
                open(os.path.join(work, MARKER), "wb").close()
            except OSError as error:
                raise OutError(
                    f"--out {shown(path)} cannot be written: {os_reason(error)}"
                ) from None
        out = None
        try:
            probe(work, path)
            try:
                os.mkdir(os.path.join(work, "new"))
                os.mkdir(os.path.join(work, "old"))
            except OSError as error:
                raise OutError(
                    f"--out {shown(path)} cannot be written: {os_reason(error)}"
                ) from None
            out = Out(path, work, owned, notes)
            yield out
        finally:
            # A work folder still holding part of the old set stays for the next run.
            if not (out and out.kept):
                with held():
                    shutil.rmtree(work, ignore_errors=True)


def probe(work: str, out: str) -> None:
    """Writes and removes PROBE_BYTES, so that a full disk is found before the build."""
    path = os.path.join(work, "probe")
    try:
        with open(path, "wb") as f:
            f.write(bytes(PROBE_BYTES))
            f.flush()
            os.fsync(f.fileno())
    except OSError as error:
        raise OutError(f"--out {shown(out)} cannot be written: {os_reason(error)}") from None
    finally:
        with contextlib.suppress(OSError):
            os.remove(path)


def owned_names(out: str, writes_brand: bool) -> list[str]:
    """What of OUT's present entries the kit made and may replace: the set its SHA256SUMS
    lists and that file, and brand/ when this run writes one. A SHA256SUMS or brand/ that
    the kit did not make is refused: this run would have to replace it."""
    owned = []
    sums = os.path.join(out, SUMS)
    if os.path.lexists(sums):
        text, names = "", None
        if os.path.isfile(sums) and not os.path.islink(sums):
            try:
                with open(sums, encoding="ascii") as f:
                    text = f.read(64 * 1024)
                names = kit_sums(text)
            except (OSError, UnicodeDecodeError):
                names = None
        if names is None:
            raise OutError(
                f"{shown(sums)} is not one the kit wrote (it lists no set of "
                "artefacts), and a run writes its own there; give another --out, "
                "or move it"
            )
        owned += [name for name in names if os.path.lexists(os.path.join(out, name))] + [SUMS]
        if _lists_manifests(text) and _is_folder(os.path.join(out, WINGET)):
            owned.append(WINGET)
    brand = os.path.join(out, BRAND)
    if writes_brand and os.path.lexists(brand):
        if os.path.islink(brand) or not os.path.isfile(os.path.join(brand, BRAND_MARK)):
            raise OutError(
                f"{shown(brand)} is not a brand folder the kit made (it holds no "
                f"{BRAND_MARK}), and an import writes one there; give another "
                "--out, or move it"
            )
        owned.append(BRAND)
    return owned


def _lists_manifests(sums: str) -> bool:
    """Whether the text of a kit's SHA256SUMS lists manifests below winget/."""
    return any(_MANIFEST_LINE.fullmatch(line) for line in sums.splitlines())


def _is_folder(path: str) -> bool:
    return os.path.isdir(path) and not os.path.islink(path)


def claim(out: Out, names: list[str]) -> None:
    """Refuses the run, before anything is moved, when one of the new set's names is taken
    by something the kit did not make."""
    for name in names:
        path = os.path.join(out.path, name)
        if os.path.lexists(path) and name not in out.owned:
            raise OutError(
                f"{shown(path)} is in the way: the kit did not make it (no "
                f"{SUMS} of the kit's lists it); give another --out, or move it"
            )


def commit(out: Out, names: list[str]) -> None:
    """Replaces OUT's old set with the staged `names` (SHA256SUMS among them, moved last),
    whole, or raises OutError with OUT as it was."""
    claim(out, names)
    new = [name for name in names if name != SUMS] + [SUMS]
    with held():
        try:
            _write_journal(out.work, {"old": out.owned, "new": new})
            for name in out.owned:
                os.rename(os.path.join(out.path, name), os.path.join(out.work, "old", name))
            for name in new:
                target = os.path.join(out.path, name)
                if os.path.lexists(target):
                    raise OutError(f"{shown(target)} appeared while the set was replaced")
                os.rename(out.staged(name), target)
            _sync(out.path)
            open(os.path.join(out.work, DONE), "wb").close()
        except (OSError, OutError) as error:
            reason = (
                str(error)
                if isinstance(error, OutError)
                else f"{shown(error.filename or out.path)}: {os_reason(error)}"
            )
            left = undo(out.path, out.work, {"old": out.owned, "new": new})
            if left:
                out.kept = True
                raise OutError(
                    f"{reason}; and the old set could not all be put back ({left}); "
                    f"the next run into {shown(out.path)} finishes that"
                ) from None
            raise OutError(f"{reason}; {shown(out.path)} is left as it was") from None
        out.committed = True


def _write_journal(work: str, journal: dict) -> None:
    path = os.path.join(work, JOURNAL)
    with open(path + ".part", "w", encoding="utf-8") as f:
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


def undo(out: str, work: str, journal: dict) -> str:
    """Puts back the old set a replacement had begun to move: each new file that reached OUT
    back into the work folder, then each old one back into OUT. Returns "" when all is
    back, else what is still in the work folder."""
    problems = []
    for name in reversed(journal["new"]):
        staged, placed = os.path.join(work, "new", name), os.path.join(out, name)
        if not os.path.lexists(staged) and os.path.lexists(placed):
            try:
                os.rename(placed, staged)
            except OSError as error:
                problems.append(f"{shown(placed)}: {os_reason(error)}")
    for name in journal["old"]:
        aside, placed = os.path.join(work, "old", name), os.path.join(out, name)
        if os.path.lexists(aside):
            try:
                if os.path.lexists(placed):
                    raise OSError(0, "something else stands there now")
                os.rename(aside, placed)
            except OSError as error:
                problems.append(f"{shown(placed)}: {os_reason(error)}")
    _sync(out)
    return "; ".join(problems)


def recover(out: str) -> list[str]:
    """Deals with the work folders that killed runs left in OUT, by their marker and
    journal alone: a replacement that was done is cleared away, one that was begun is
    undone, one that never began is removed. A folder of that prefix without the marker
    is left alone unless it is empty."""
    notes = []
    for entry in sorted(os.listdir(out)):
        path = os.path.join(out, entry)
        if not entry.startswith(WORK_PREFIX) or os.path.islink(path) or not os.path.isdir(path):
            continue
        if not os.path.exists(os.path.join(path, MARKER)):
            with contextlib.suppress(OSError):
                os.rmdir(path)
            continue
        with held():
            journal = _read_journal(path)
            if journal and not os.path.exists(os.path.join(path, DONE)):
                left = undo(out, path, journal)
                if left:
                    raise OutError(
                        f"a killed run left {shown(path)} half done, and its old set "
                        f"cannot be put back: {left}"
                    )
                notes.append(
                    f"the set a killed run had begun to replace is put back from {shown(path)}"
                )
            shutil.rmtree(path, ignore_errors=True)
    return notes


def _read_journal(work: str) -> dict | None:
    try:
        with open(os.path.join(work, JOURNAL), encoding="utf-8") as f:
            journal = json.load(f)
    except (OSError, ValueError):
        return None
    if not isinstance(journal, dict) or not all(
        isinstance(journal.get(key), list)
        and all(
            isinstance(n, str) and "/" not in n and n not in ("", ".", "..") for n in journal[key]
        )
        for key in ("old", "new")
    ):
        return None
    return journal
