"""Turns a web application's address into a brand folder for the launcher.

    scripts/import-site [--ca-file FILE] [--display-name NAME] [--force] URL DIR

Fetches the page at URL, the web app manifest it links (or, without one, what the page says
of itself: its name and its icons), and every icon, then writes DIR: manifest.json with
local icon files, original-manifest.json, sources.tsv, the icons and brand.cmake, a
settings file for `cmake -C`. After that the build needs no network.

Everything fetched is untrusted: https only, TLS always verified, every size bounded before
it is read, every request bounded in time from connect to its last byte and the whole
import too, an image's kind taken from its bytes, nothing fetched ever run, no local name
taken from the site, and DIR written in a folder beside it and moved into place only once
the whole import has succeeded. A `data:` manifest or icon is read from the page itself.
Debian's Python 3 with Pillow (python3-pil), on Linux (on Windows, in WSL): DIR is
replaced through descriptors of folders, which Windows' Python cannot rename by."""

import argparse
import datetime
import hashlib
import json
import os
import sys
import time
from dataclasses import dataclass

from . import replace
from .address import address_problem, has_scheme, is_data_url, join_address, origin, parse_data_url
from .fetch import IMPORT_SECONDS, ca_problem, fetch
from .files import ICON_LIMIT, MANIFEST_LIMIT, os_reason
from .icons import candidates_of
from .images import decode, image_kind, pillow_missing
from .manifest import first_icons, parse_manifest
from .page import PAGE_LIMIT, PageReader, is_html, one_line, page_text, read_page
from .signals import Interrupted
from .text import cmake_quoted, cut, first_refused, shown, text_problem, visible

# ---------------------------------------------------------------------------------------
# Icons


def icon_verdict(data: bytes) -> tuple[str, str, list[str], str]:
    """(kind, "WxH" or "any", notes, problem) of a fetched icon, from its bytes, as the build
    reads them: the kind by its first bytes, the size by its header, bounded before anything
    is decoded, and its largest picture decoded once to prove that it is one. The notes name
    the frames of an ICO that were passed over."""
    kind = image_kind(data)
    offered, notes, problem = candidates_of(data, "", True, "")
    if problem:
        return kind, "", notes, problem
    if kind == "svg":
        return kind, "any", notes, ""
    largest = max(offered, key=lambda c: c.width)
    _, problem = decode(largest.frame)
    if problem:
        return kind, "", notes, problem
    return kind, f"{largest.width}x{largest.width}", notes, ""


# ---------------------------------------------------------------------------------------
# The import


def tsv_field(text: object) -> str:
    """A field of sources.tsv: control characters as %XX, so that a row stays a row, and
    nothing a terminal would act on."""
    return visible(
        "".join(f"%{ord(c):02X}" if ord(c) < 32 or c == "\x7f" else c for c in str(text))
    )


def start_or_page(manifest, manifest_url, page_url, warnings):
    """The start address a browser takes from a manifest: its start_url resolved against
    the manifest's address, used only on the page's own origin; else the page's address.
    A relative start_url in a data: manifest has nothing to be resolved against."""
    value = manifest.get("start_url")
    if not isinstance(value, str) or not value.strip():
        return page_url
    value = value.strip()
    start, why = "", ""
    if manifest_url:
        start, why = join_address(manifest_url, value)
    elif has_scheme(value):
        start = value
    else:
        why = (
            "it is relative, and a relative address in a data: manifest has nothing to be "
            "resolved against"
        )
    if why:
        warnings.append(
            f"start_url {shown(value)} is not used: {why}; the page's address is used, "
            "as a browser would"
        )
        return page_url
    if address_problem(start) or address_problem(page_url) or origin(start) != origin(page_url):
        warnings.append(
            f"start_url {shown(start)} is not on the page's origin or not a usable "
            "address; the page's address is used, as a browser would"
        )
        return page_url
    return start


@dataclass
class SiteManifest:
    """The manifest a page links: its members, its bytes as they came, the address it was
    fetched from (None for a data: manifest, which has none to resolve against) and its row
    of sources.tsv."""

    members: dict
    original: bytes
    address: str | None
    row: tuple


def site_manifest(href: str, base: str, get) -> tuple[SiteManifest | None, str]:
    """(the manifest, problem) of the page's manifest link: fetched, or decoded from a data:
    address with no network."""
    if is_data_url(href):
        item, problem = parse_data_url(href, MANIFEST_LIMIT)
        if problem:
            return None, "The manifest's data: address cannot be read: " + problem
        raw, manifest_url, shown_as = item.data, None, "data:" + item.media_type
        row = ("original-manifest.json", shown_as, shown_as, raw)
    else:
        address, problem = join_address(base, href)
        if problem:
            return None, "The manifest link: " + problem
        manifest_url, raw, _, problem = get(address, MANIFEST_LIMIT)
        if problem:
            return None, "The manifest: " + problem
        shown_as = shown(manifest_url)
        row = ("original-manifest.json", address, manifest_url, raw)
    manifest, why = parse_manifest(raw)
    if why:
        return None, f"The manifest {shown_as} is {why}"
    return SiteManifest(manifest, raw, manifest_url, row), ""


def page_entries(reader):
    """Icon entries from what a page without a manifest links."""
    entries = [
        {"src": href, "sizes": sizes} if sizes else {"src": href}
        for rel, href, sizes in reader.links
        if "icon" in rel and href
    ]
    if not entries:
        entries = [{"src": "/favicon.ico"}]
    entries += [
        {"src": href, "sizes": sizes} if sizes else {"src": href}
        for rel, href, sizes in reader.links
        if ("apple-touch-icon" in rel or "apple-touch-icon-precomposed" in rel) and href
    ]
    return entries


def fetch_icons(entries, icon_base, get, warnings):
    """(kept entries, files by local name, sources rows, summary lines) for the icon
    entries: each fetched (or decoded from its data: address) once, however many entries
    name it, and judged by its bytes."""
    entries, capped = first_icons(entries, "the site", "fetched")
    warnings += capped
    icons, files, sources, found, seen = [], {}, [], [], {}
    for number, entry in enumerate(entries, 1):
        src = entry.get("src") if isinstance(entry, dict) else None
        if not isinstance(src, str) or not src.strip():
            warnings.append(f'icon {number} has no "src"; skipped')
            continue
        src = src.strip()
        if is_data_url(src):
            item, problem = parse_data_url(src, ICON_LIMIT)
            address = final = "data:" + (item.media_type if item else "")
            data = item.data if item else b""
        elif icon_base is None and not has_scheme(src):
            address, final, data = src, src, b""
            problem = (
                "it is relative, and a relative address in a data: manifest has "
                "nothing to be resolved against"
            )
        else:
            address, problem = join_address(icon_base or "", src)
            if not problem:
                if address not in seen:
                    seen[address] = get(address, ICON_LIMIT)
                final, data, _, problem = seen[address]
        if not problem:
            kind, size, notes, problem = icon_verdict(data)
            if not problem:
                warnings += [f"icon {number} ({shown(address)}): {note}" for note in notes]
        if problem:
            warnings.append(f"icon {number} ({shown(address)}) is skipped: {problem}")
            continue
        local = f"icons/{number}-{size}.{kind}"
        files[local] = data
        sources.append((local, address, final, data))
        icons.append(dict(entry, src=local))
        found.append(f'{local} ({"scalable" if size == "any" else size}, from {cut(final)})')
    return icons, files, sources, found


def site_names_problem(manifest, display_name):
    """Why the names a site gives cannot be shown as they are, or "". A name from a site is
    untrusted: one holding a direction override or a control character is refused, with how
    to give the name instead."""
    if display_name:
        problem = text_problem(display_name)
        return f"--display-name is {shown(display_name)}, which is not {problem}" if problem else ""
    for member in ("name", "short_name"):
        value = manifest.get(member)
        if not isinstance(value, str):
            continue
        bad = first_refused(value)
        if bad:
            return (
                f'The site\'s "{member}" is {shown(value)}, which holds {bad}, and a name may '
                "not. Give the "
                "name to show with --display-name NAME (it goes into DIR/brand.cmake as "
                "BRINDLEMOOR_DISPLAY_NAME), or import again once the site has fixed it"
            )
    return ""


WORK_PREFIX = ".import-"


def import_rules(leaf: str, force: bool) -> replace.Rules:
    """What an import may do in the folder that holds DIR (named `leaf` there)."""
    return replace.Rules(
        prefix=WORK_PREFIX,
        name_ok=lambda name: "/" not in name and not name.startswith(WORK_PREFIX),
        owned=lambda parent: _owned_target(os.path.join(parent, leaf), force),
    )


def _owned_target(target: str, force: bool) -> list[str]:
    problem = target_problem(target, force)
    if problem:
        raise replace.ReplaceError(problem)
    return [os.path.basename(target)] if os.path.lexists(target) else []


def write_folder(target, files, manifest, original, sources, display_name, force) -> str:
    """Writes everything into a work folder beside `target` and moves it into place only
    once whole, under the lock of the folder that holds it; whether `target` may be
    replaced is decided again there, just before the move. Returns a problem or ""."""
    parent, leaf = os.path.split(os.path.abspath(target))
    try:
        with replace.opened(parent, import_rules(leaf, force), "the folder of DIR") as work:
            fill_folder(work.staged(leaf), files, manifest, original, sources, display_name)
            replace.commit(work, [leaf])
    except replace.ReplaceError as error:
        return str(error)
    except OSError as error:
        return f"{shown(target)} cannot be written: {os_reason(error)}"
    return ""


def fill_folder(folder, files, manifest, original, sources, display_name):
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    os.makedirs(os.path.join(folder, "icons"))
    for local, data in files.items():
        with open(os.path.join(folder, local), "wb") as f:
            f.write(data)
    with open(os.path.join(folder, "manifest.json"), "wb") as f:
        # A lone surrogate can only stand inside a JSON string, where its
        # backslash-replaced form is the very escape JSON writes it as.
        f.write(
            (json.dumps(manifest, ensure_ascii=False, indent=2) + "\n").encode(
                "utf-8", "backslashreplace"
            )
        )
    if original is not None:
        with open(os.path.join(folder, "original-manifest.json"), "wb") as f:
            f.write(original)
    with open(os.path.join(folder, "sources.tsv"), "w", encoding="utf-8", newline="\n") as f:
        f.write("file\taddress\tfinal address\tsize\tsha256\timported\n")
        for local, address, final, data in sources:
            f.write(
                "\t".join(
                    tsv_field(v)
                    for v in (
                        local,
                        address,
                        final,
                        len(data),
                        hashlib.sha256(data).hexdigest(),
                        now,
                    )
                )
                + "\n"
            )
    settings = ""
    if display_name:
        settings = (
            f"set(BRINDLEMOOR_DISPLAY_NAME {cmake_quoted(display_name)} CACHE STRING " '"")\n'
        )
    with open(os.path.join(folder, "brand.cmake"), "w", encoding="utf-8") as f:
        f.write(
            "# Made by scripts/import-site; see sources.tsv for where each file came "
            "from.\n# The brand is what manifest.json says: edit it, or set "
            "BRINDLEMOOR_APP_URL,\n# BRINDLEMOOR_NAME, BRINDLEMOOR_DISPLAY_NAME, "
            "BRINDLEMOOR_PUBLISHER,\n# BRINDLEMOOR_VERSION or BRINDLEMOOR_ICON here to "
            "override it.\n"
            'set(BRINDLEMOOR_MANIFEST "${CMAKE_CURRENT_LIST_DIR}/manifest.json" CACHE '
            'FILEPATH "")\n' + settings
        )


def target_problem(target: str, force: bool) -> str:
    """Why an import may not write `target`, or "": a folder there is replaced only with
    --force, and only when import-site made it (it holds sources.tsv) and it is this
    user's; anything else of that name is the user's, and no flag lets an import replace
    it."""
    if not os.path.lexists(target):
        return ""
    made = replace.own_entry(target, True) and (
        replace.own_entry(os.path.join(target, "sources.tsv"), False) or not os.listdir(target)
    )
    if not made:
        return (
            f"{shown(target)} exists and is not a brand folder import-site made (it holds "
            "no sources.tsv, or is not a folder of yours), so it is never replaced; give "
            "another DIR, or move it"
        )
    if not force:
        return (
            f"{shown(target)} exists already; give --force to replace it (only once the "
            "import has succeeded)"
        )
    return ""


class ImportRefused(Exception):
    """An import that cannot go on; the message says what, where and why."""


@dataclass
class Described:
    """What a site says of its application: the manifest (linked, or made from the page), its
    bytes as fetched, the address its icons are resolved against, the icon entries, the
    start address, and the rows of sources.tsv so far."""

    manifest: dict
    original: bytes | None
    icon_base: str | None
    entries: list
    start: str
    sources: list


def import_site(
    url: str, target: str, ca_file: str | None, force: bool, display_name: str = ""
) -> tuple[list[str], list[str], str]:
    """Returns (lines to print, warnings, problem)."""
    warnings: list[str] = []
    try:
        check_request(url, target, ca_file, force)
        deadline = time.monotonic() + IMPORT_SECONDS

        def get(address, limit):
            return fetch(address, limit, ca_file, deadline)

        page_url, reader, page_row = read_site_page(url, get)
        described = describe(reader, page_url, get, warnings)
        described.sources.insert(0, page_row)
        problem = address_problem(described.start)
        if problem:
            raise ImportRefused(
                f"The start address {shown(described.start)} is not one the "
                f"launcher can open: {problem}"
            )
        problem = site_names_problem(described.manifest, display_name)
        if problem:
            raise ImportRefused(problem)
        icons, files, icon_sources, found = fetch_icons(
            described.entries, described.icon_base, get, warnings
        )
        if not icons:
            raise ImportRefused(
                f"No usable icon: none of the {len(described.entries)} listed "
                "could be fetched and read"
            )
        manifest = dict(described.manifest, start_url=described.start, icons=icons)
        problem = write_folder(
            target,
            files,
            manifest,
            described.original,
            described.sources + icon_sources,
            display_name,
            force,
        )
        if problem:
            raise ImportRefused(problem)
    except ImportRefused as refusal:
        return [], warnings, str(refusal)
    return (
        report(
            page_url,
            target,
            display_name or str(manifest.get("name", "(none)")),
            described.start,
            found,
        ),
        warnings,
        "",
    )


def check_request(url: str, target: str, ca_file: str | None, force: bool) -> None:
    """Refuses, before anything is fetched, a target that may not be written, an address
    that is not https or not usable, and a CA bundle that holds no certificate."""
    problem = target_problem(target, force)
    if problem:
        raise ImportRefused(problem)
    problem = (
        address_problem(url)
        if url.startswith("https://")
        else ("it is not an https address; only https is fetched")
    )
    if problem:
        raise ImportRefused(f"{shown(url)} cannot be imported: {problem}")
    problem = ca_problem(ca_file)
    if problem:
        raise ImportRefused(problem)


def read_site_page(url: str, get) -> tuple[str, "PageReader", tuple]:
    """(final address, what the page says of itself, its row of sources.tsv)."""
    page_url, body, content_type, problem = get(url, PAGE_LIMIT)
    if problem:
        raise ImportRefused("The page: " + problem)
    if not is_html(body, content_type):
        raise ImportRefused(
            f"The page {shown(page_url)} is not HTML "
            f'({cut(content_type) if content_type else "no type"})'
        )
    reader, problem = read_page(page_text(body, content_type))
    if problem:
        raise ImportRefused(f"The page {shown(page_url)}: {problem}")
    return page_url, reader, ("page", url, page_url, body)


def page_base(reader: "PageReader", page_url: str, warnings: list[str]) -> str:
    """The address the page's links resolve against: its <base href> when usable."""
    if not reader.base:
        return page_url
    base, why = join_address(page_url, reader.base)
    if why:
        warnings.append("the page's <base href> is not used: " + why)
        return page_url
    return base


def describe(reader: "PageReader", page_url: str, get, warnings: list[str]) -> Described:
    """The manifest the page links, or, without one, what the page says of itself."""
    base = page_base(reader, page_url, warnings)
    href = next((href for rel, href, _ in reader.links if "manifest" in rel and href), "")
    if href:
        linked, problem = site_manifest(href, base, get)
        if problem:
            raise ImportRefused(problem)
        entries = linked.members.get("icons", [])
        if not isinstance(entries, list):
            warnings.append('the manifest\'s "icons" is not an array; no icon is taken from it')
            entries = []
        start = start_or_page(linked.members, linked.address, page_url, warnings)
        return Described(
            linked.members, linked.original, linked.address, entries, start, [linked.row]
        )
    name = one_line(
        reader.meta.get("application-name") or reader.meta.get("og:site_name") or reader.title or ""
    )
    if not name:
        name = origin(page_url)[0]
        warnings.append(
            f'the page gives no name; the host "{name}" stands in, edit '
            "manifest.json to change it"
        )
    return Described({"name": name}, None, base, page_entries(reader), page_url, [])


def report(page_url: str, target: str, name: str, start: str, found: list[str]) -> list[str]:
    lines = [
        f"Imported {cut(page_url)} into {cut(target)}",
        f"  name     {cut(name)}",
        f"  address  {cut(start)}",
    ]
    lines += ["  icon     " + line for line in found]
    lines += [
        "Build the launcher with:",
        f'  cmake --preset cross -C {cut(os.path.join(target, "brand.cmake"))}',
        "  cmake --build --preset cross",
    ]
    return lines


def parser() -> argparse.ArgumentParser:
    """import-site's arguments, in their groups."""
    parser = argparse.ArgumentParser(
        prog="import-site",
        description="Makes a brand folder from a web application's address: its name, start "
        "address and icons, from the page's web app manifest and links, for make-launcher "
        "--brand DIR or cmake -C DIR/brand.cmake.",
        epilog="example:\n  scripts/import-site https://app.example/ dist/brand",
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    what = parser.add_argument_group("input and output")
    what.add_argument(
        "url", metavar="URL", help="the application's https address, a page that links its manifest"
    )
    what.add_argument(
        "dir",
        metavar="DIR",
        help="the brand folder to make: brand.cmake, the icons, manifest.json and sources.tsv",
    )
    how = parser.add_argument_group("import")
    how.add_argument(
        "--ca-file", metavar="FILE", help="trust this CA bundle (PEM) instead of the system's"
    )
    how.add_argument(
        "--display-name", default="", help="the name to show, instead of the one the site gives"
    )
    how.add_argument(
        "--force",
        action="store_true",
        help="replace DIR if it exists (only once the import has succeeded)",
    )
    return parser


def main(argv: list[str]) -> int:
    args = parser().parse_args(argv[1:])
    if pillow_missing():
        print("import-site: " + pillow_missing(), file=sys.stderr)
        return 1
    if args.ca_file and not os.path.isfile(args.ca_file):
        print(f"import-site: --ca-file {shown(args.ca_file)} is no file", file=sys.stderr)
        return 1
    try:
        lines, warnings, problem = import_site(
            args.url, args.dir, args.ca_file, args.force, args.display_name
        )
    except Interrupted as stop:
        print(f"import-site: interrupted; {shown(args.dir)} left as it was", file=sys.stderr)
        return stop.status
    for warning in warnings:
        print(visible("import-site: warning: " + warning), file=sys.stderr)
    if problem:
        print(visible("import-site: " + problem), file=sys.stderr)
        return 1
    print("\n".join(visible(line) for line in lines))
    return 0
