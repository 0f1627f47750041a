"""The output folder of make-launcher: what of it the kit owns, and its set of artefacts
replaced all at once or not at all (kit/replace.py does the replacing).

The kit owns in OUT only what it can tell it made, and only entries of this user's own: the
files a SHA256SUMS of its own lists (for each architecture of the set, x64 and ARM64 or
one of them, an executable, two packages and a ZIP of one name and version; and the package
manager's manifests below winget/, each by its path), that
SHA256SUMS, and a brand/ folder holding the sources.tsv that import-site writes. Everything
else there is the user's, below winget/ too, and a run that would have to replace any of it
is refused before it builds."""

import contextlib
import os
import re
from collections.abc import Iterator

from . import replace
from .files import os_reason
from .names import ARCHES, artefact_names
from .text import shown
from .winget import MANIFEST_PATH

SUMS = "SHA256SUMS"
BRAND = "brand"
# What import-site writes into every brand folder: the sign that the kit made it.
BRAND_MARK = "sources.tsv"
WORK_PREFIX = ".brindlemoor-"
# Written once before the build: a disk too full for this much is too full for a set.
PROBE_BYTES = 1024 * 1024

OutError = replace.ReplaceError

_SUMS_LINE = re.compile(r"([0-9a-f]{64})  ([A-Za-z0-9][A-Za-z0-9_.-]*)")
_MANIFEST_LINE = re.compile(rf"([0-9a-f]{{64}})  ({MANIFEST_PATH})")
_MANIFEST = re.compile(MANIFEST_PATH)
_EXE = re.compile(r"([A-Za-z0-9][A-Za-z0-9_-]*)\.exe")
_ZIP = re.compile(r"([A-Za-z0-9][A-Za-z0-9_-]*)-([0-9]+\.[0-9]+\.[0-9]+)-(win64|arm64)\.zip")
_MSI = re.compile(r"[A-Za-z0-9][A-Za-z0-9_-]*-[0-9]+\.[0-9]+\.[0-9]+-(x64|arm64)(-machine)?\.msi")
# The architectures a set may hold: one or all, in the order they are built.
_ARCH_CHOICES = [(arch,) for arch in ARCHES] + [ARCHES]


def kit_sums(text: str) -> tuple[list[str], list[str]] | None:
    """(artefacts, manifests) a SHA256SUMS lists when it is one the kit wrote: one line per
    artefact of exactly one set, and any number of its manifests below winget/. None for
    anything else, which is then the user's own file."""
    names, manifests = [], []
    for line in text.splitlines():
        found = _MANIFEST_LINE.fullmatch(line)
        if found:
            manifests.append(found.group(2))
            continue
        found = _SUMS_LINE.fullmatch(line)
        if not found:
            return None
        names.append(found.group(2))
    package = next((m for m in map(_ZIP.fullmatch, names) if m), None)
    if not package:
        return None
    name, version = package.group(1), package.group(2)
    if not any(
        sorted(names) == sorted(artefact_names(name, version, arches)) for arches in _ARCH_CHOICES
    ):
        return None
    return names, manifests


def is_kit_name(name: str) -> bool:
    """Whether `name` is one the kit makes in OUT: what a journal there may name."""
    return (
        name in (SUMS, BRAND)
        or any(rule.fullmatch(name) for rule in (_EXE, _ZIP, _MSI))
        or bool(_MANIFEST.fullmatch(name))
    )


def rules(writes_brand: bool, out: str) -> replace.Rules:
    return replace.Rules(
        prefix=WORK_PREFIX,
        name_ok=is_kit_name,
        owned=lambda folder: owned_names(folder, writes_brand),
        busy=f"another make-launcher run is writing into the output folder {shown(out)}; "
        "let it end, or give another --out",
    )


@contextlib.contextmanager
def opened(path: str, writes_brand: bool, waiting=None) -> Iterator[replace.Work]:
    """OUT for one run, from before the build to after the set is in place, with room for a
    set proven by a probe."""
    with replace.opened(path, rules(writes_brand, path), "--out", waiting) as out:
        probe(out.work, path)
        yield out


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
    lists, the manifests it lists, that file, and brand/ when this run writes one, each an
    entry of this user's own. A SHA256SUMS or brand/ that the kit did not make is refused:
    this run would have to replace it."""
    owned = []
    sums = os.path.join(out, SUMS)
    if os.path.lexists(sums):
        listed = _listed(sums)
        if listed is None:
            raise OutError(
                f"{shown(sums)} is not one the kit wrote (it lists no set of "
                "artefacts), or is not a file of yours, and a run writes its own there; "
                "give another --out, or move it"
            )
        names, manifests = listed
        for name in names + manifests:
            path = os.path.join(out, *name.split("/"))
            if os.path.lexists(path) and not replace.own_entry(path, False):
                raise OutError(
                    f"{shown(path)} is listed in the kit's {SUMS} but is not a file of yours; "
                    "give another --out, or move it"
                )
        owned += [n for n in names + manifests if os.path.lexists(os.path.join(out, n))]
        owned.append(SUMS)
    brand = os.path.join(out, BRAND)
    if writes_brand and os.path.lexists(brand):
        if not replace.own_entry(brand, True) or not replace.own_entry(
            os.path.join(brand, BRAND_MARK), False
        ):
            raise OutError(
                f"{shown(brand)} is not a brand folder the kit made (it holds no "
                f"{BRAND_MARK}, or is not a folder of yours), and an import writes one "
                "there; give another --out, or move it"
            )
        owned.append(BRAND)
    return owned


def _listed(sums: str) -> tuple[list[str], list[str]] | None:
    if not replace.own_entry(sums, False):
        return None
    try:
        with open(sums, encoding="ascii") as f:
            return kit_sums(f.read(64 * 1024))
    except (OSError, UnicodeDecodeError):
        return None


def claim(out: replace.Work, names: list[str]) -> None:
    """Refuses the run, before anything is moved, when one of the new set's names is taken
    by something the kit did not make."""
    try:
        replace.claim(out, names)
    except OutError as error:
        raise OutError(f"{error}; give another --out, or move it") from None


def commit(out: replace.Work, names: list[str]) -> None:
    """Replaces OUT's old set with the staged `names`, SHA256SUMS moved in last, whole, or
    raises OutError with OUT as it was."""
    claim(out, names)
    replace.commit(out, [name for name in names if name != SUMS] + [SUMS])
