"""The web app manifest, read as a browser reads it: start_url and icons against the
manifest's own address, no single icon entry fatal."""

import json
import os
import posixpath
import re
import urllib.parse

from .address import (
    ADDRESS_RULE,
    DataItem,
    address_problem,
    browser_escaped,
    has_scheme,
    is_data_url,
    join_address,
    origin,
    parse_data_url,
    split_address,
)
from .files import ICON_LIMIT, MANIFEST_LIMIT, read_file
from .icons import Candidate, candidates_of
from .images import frames_of
from .text import said, shown

MAX_ICONS = 64


def json_string(obj: dict, member: str, where: str) -> tuple[str, str]:
    """A string member, "" when absent, or a problem when it is there but no string."""
    if member not in obj:
        return "", ""
    value = obj[member]
    if not isinstance(value, str):
        return "", f'{where}: "{member}" must be a string, not {_json_type(value)}'
    return value, ""


def _json_type(value):
    for kind, name in (
        (bool, "a boolean"),
        (int, "a number"),
        (float, "a number"),
        (list, "an array"),
        (dict, "an object"),
        (type(None), "null"),
    ):
        if isinstance(value, kind):
            return name
    return "a string"


def parse_manifest(raw: bytes) -> tuple[dict | None, str]:
    """(manifest dict, why not) from a manifest's bytes, the reason reading "not a JSON
    object...". A UTF-8 byte-order mark is skipped, as browsers skip it; nesting too deep
    for the parser is a refusal like any other."""
    try:
        manifest = json.loads(raw.decode("utf-8-sig"))
    except (UnicodeDecodeError, ValueError, RecursionError) as error:
        reason = "it is nested too deeply" if isinstance(error, RecursionError) else said(error)
        return None, f"not a JSON object: {reason}"
    if not isinstance(manifest, dict):
        return None, f"not a JSON object but {_json_type(manifest)}"
    return manifest, ""


def read_manifest(path: str) -> tuple[dict | None, str]:
    """The manifest file as a dict, or a problem."""
    raw, problem = read_file(path, MANIFEST_LIMIT)
    if problem:
        return None, f"BRINDLEMOOR_MANIFEST is {shown(path)}: {problem}"
    manifest, why = parse_manifest(raw)
    if why:
        return None, f"BRINDLEMOOR_MANIFEST is {shown(path)}, which is {why}"
    return manifest, ""


def resolve_start(start: str, manifest_url: str, where: str) -> tuple[str, str]:
    """start_url as a browser resolves it against the manifest's own address; returns
    (address, problem)."""
    if has_scheme(start):
        address = start
    elif manifest_url:
        address, problem = join_address(manifest_url, start)
        if problem:
            return "", f"{where}: {problem}"
    else:
        return "", (
            f"{where} is {shown(start)}, which is relative, and a relative start_url is "
            "resolved against the address the manifest is served from: set "
            "BRINDLEMOOR_MANIFEST_URL to it (for example "
            "https://app.example/manifest.webmanifest), or set BRINDLEMOOR_APP_URL"
        )
    problem = address_problem(address)
    escaped = browser_escaped(address)
    if problem and escaped != address and "\\" not in address and not address_problem(escaped):
        # A browser's URL parser escapes a blank or a non-ASCII letter in start_url, and
        # opens that address; so does the launcher.
        address, problem = escaped, ""
    if problem:
        shown_as = (
            shown(start) if address == start else (f"{shown(start)}, resolved to {shown(address)},")
        )
        return "", f"{where} is {shown_as} which is not {ADDRESS_RULE}: {problem}"
    if manifest_url and origin(address) != origin(manifest_url):
        return "", (
            f"{where} is {shown(address)}, on another site than the manifest "
            f"({shown(manifest_url)}); a browser would "
            "not use it, so set BRINDLEMOOR_APP_URL to the address to open"
        )
    return address, ""


def icon_source(src: str, manifest_file: str, manifest_url: str) -> tuple["str | DataItem", str]:
    """What an icon's src names: a local file's path, or a DataItem for a data: image, or
    ("", why it names neither). With the manifest's address known, src is resolved against
    it and a same-site address is read from the path it has relative to the manifest's
    folder; without it, src is a path relative to the manifest file (a leading "/" meaning
    the manifest's folder)."""
    if is_data_url(src):
        item, problem = parse_data_url(src, ICON_LIMIT)
        return (item, "") if item else ("", f"its data: address cannot be read: {problem}")
    folder = os.path.dirname(manifest_file)
    if manifest_url:
        # An icon's address never reaches a command line, so any form a browser would
        # fetch will do; only its origin and its path matter here.
        address, problem = join_address(manifest_url, src)
        if problem:
            return "", problem
        parts = urllib.parse.urlsplit(address)
        try:
            where = (parts.hostname or "", parts.port or 443)
        except ValueError:
            where = None
        if parts.scheme != "https" or where is None:
            return "", f"{shown(src)} is not an https address"
        if where != origin(manifest_url):
            return "", (
                f"it is on another site ({shown(address)}); scripts/import-site fetches "
                "such icons"
            )
        path = urllib.parse.unquote(parts.path)
        base = posixpath.dirname(split_address(manifest_url)[1])
        relative = posixpath.relpath(path, base or "/")
    else:
        if has_scheme(src) or src.startswith("//"):
            return "", (
                f"it is an address ({shown(src)}); only files beside the manifest are read "
                "unless BRINDLEMOOR_MANIFEST_URL says where the manifest is served from"
            )
        relative = urllib.parse.unquote(re.split(r"[?#]", src)[0]).lstrip("/")
    return os.path.normpath(os.path.join(folder, *relative.split("/"))), ""


def source_bytes(source: "str | DataItem") -> tuple[bytes, str, str]:
    """(bytes, label, problem) of an icon source: a DataItem's own bytes, or a local file
    read within the icon bound."""
    if isinstance(source, DataItem):
        return source.data, source.label(), ""
    data, problem = read_file(source, ICON_LIMIT)
    return data, source, problem


def first_icons(icons: list, listed_in: str, done: str) -> tuple[list, list[str]]:
    """The icon entries that are taken, at most MAX_ICONS of them, and the warning when more
    are listed in `listed_in` than are `done` (looked at, fetched)."""
    if len(icons) <= MAX_ICONS:
        return icons, []
    return icons[:MAX_ICONS], [
        f"{listed_in} lists {len(icons)} icons; only the first {MAX_ICONS} are {done}"
    ]


def _any_purpose(entry: dict) -> bool:
    """Whether an icon entry is for ordinary display ("any"); "maskable" ones carry padding
    for a mask, "monochrome" ones only a shape."""
    purpose = entry.get("purpose", "any")
    tokens = purpose.lower().split() if isinstance(purpose, str) else []
    return not tokens or "any" in tokens


def _read_once(source, seen: dict) -> tuple:
    """The bytes, label, problem and frames of an icon's source, read the first time an
    entry names it and taken from `seen` after that."""
    key = source.label() if isinstance(source, DataItem) else source
    if key not in seen:
        data, label, why = source_bytes(source)
        seen[key] = data, label, why, None if why else frames_of(data)
    return seen[key]


def manifest_icons(
    manifest: dict, manifest_file: str, manifest_url: str
) -> tuple[list[Candidate], list[str]]:
    """The candidates of every usable icon entry, and a warning for each one skipped. Each
    distinct file is read and looked at once, however many entries name it."""
    icons = manifest.get("icons", [])
    if not isinstance(icons, list):
        return [], [
            f'{manifest_file}: "icons" is {_json_type(icons)}, not an array; no icon is '
            "taken from it"
        ]
    found = []
    icons, warnings = first_icons(icons, manifest_file, "looked at")
    seen = {}
    for i, entry in enumerate(icons):
        where = f"icons[{i}] of {manifest_file}"
        if not isinstance(entry, dict):
            warnings.append(f"{where} is {_json_type(entry)}, not an object; skipped")
            continue
        src = entry.get("src")
        if not isinstance(src, str) or not src:
            warnings.append(f'{where} has no "src"; skipped')
            continue
        source, why = icon_source(src, manifest_file, manifest_url)
        if not why:
            data, label, why, read = _read_once(source, seen)
        if not why:
            offered, notes, why = candidates_of(
                data, f"{where} ({shown(src)})", _any_purpose(entry), label, read
            )
            if why:
                why = f"{label}: {why}"
        if why:
            warnings.append(f"{where} ({shown(src)}) is skipped: {why}")
            continue
        found.extend(offered)
        for note in notes:
            warnings.append(f"{where} ({shown(src)}): {note} is skipped")
    return found, warnings
