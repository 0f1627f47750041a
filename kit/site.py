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
Debian's Python 3 with Pillow (python3-pil), on Linux; on Windows
`python scripts\\import-site ...` with Pillow installed."""

import argparse
import codecs
import contextlib
import datetime
import hashlib
import html.parser
import http.client
import json
import os
import re
import shutil
import ssl
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

try:
    import fcntl
except ImportError:  # Windows: no advisory locks
    fcntl = None

from .address import address_problem, is_data_url, join_address, origin, parse_data_url
from .files import ICON_LIMIT, MANIFEST_LIMIT, MIB, os_reason
from .icons import candidates_of
from .images import decode, image_kind, pillow_missing
from .manifest import MAX_ICONS, parse_manifest
from .signals import Interrupted, held
from .text import cmake_quoted, cut, refused_code_point, said, shown, text_problem, visible

PAGE_LIMIT = 2 * MIB
# One request, from connect to the last byte of its body (redirects included), and the
# whole import: neither can be stretched by a server that answers a byte at a time.
REQUEST_SECONDS = 30
IMPORT_SECONDS = 120
MAX_REDIRECTS = 5

# ---------------------------------------------------------------------------------------
# Fetching


class _Redirects(urllib.request.HTTPRedirectHandler):
    """Follows at most MAX_REDIRECTS redirects, and only to https."""
    max_redirections = MAX_REDIRECTS

    def redirect_request(self, req, fp, code, msg, headers, newurl):
        target = urllib.parse.urljoin(req.full_url, newurl)
        if not target.startswith("https://"):
            raise urllib.error.URLError(f"{req.full_url} redirects to {target}, which is not https")
        return super().redirect_request(req, fp, code, msg, headers, target)


class _DeadlineSocket(ssl.SSLSocket):
    """A TLS socket that gives each handshake, read and write only the time left before
    its request's deadline. A socket timeout alone bounds one silence, not the request:
    a server that sends a byte every few seconds, or "100 Continue" forever, would hold it
    for hours."""
    deadline = 0.0

    def _time_left(self):
        left = self.deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("the time for the request is up")
        self.settimeout(left)

    def do_handshake(self, *args, **kwargs):
        self._time_left()
        return super().do_handshake(*args, **kwargs)

    def read(self, *args, **kwargs):
        self._time_left()
        return super().read(*args, **kwargs)

    def recv_into(self, *args, **kwargs):
        self._time_left()
        return super().recv_into(*args, **kwargs)

    def sendall(self, *args, **kwargs):
        self._time_left()
        return super().sendall(*args, **kwargs)


def tls_context(ca_file: str | None, deadline: float) -> ssl.SSLContext:
    """A client context that always verifies (the system's roots, or only CA_FILE's), and
    whose sockets end at `deadline`."""
    context = ssl.create_default_context(cafile=ca_file) if ca_file else \
        ssl.create_default_context()
    context.check_hostname = True
    context.verify_mode = ssl.CERT_REQUIRED
    context.sslsocket_class = type("RequestSocket", (_DeadlineSocket,), {"deadline": deadline})
    return context


def ca_problem(ca_file: str | None) -> str:
    """Why the CA bundle a user named cannot be trusted, or "": it must be a PEM file that
    holds at least one certificate."""
    if not ca_file:
        return ""
    try:
        ssl.create_default_context(cafile=ca_file)
    except (ssl.SSLError, OSError, ValueError) as error:
        return f"--ca-file {shown(ca_file)} is not a PEM bundle of certificates: {said(error)}"
    return ""


def fetch(url: str, limit: int, ca_file: str | None,
          import_deadline: float) -> tuple[str, bytes, str, str]:
    """(final address, bytes, content type, problem) of one https GET, read against a size
    limit and a deadline. A body that ends before its Content-Length, or whose chunked
    encoding breaks, is a failed fetch, never a short file."""
    if not url.startswith("https://"):
        return url, b"", "", f"{shown(url)} is not an https address; only https is fetched"
    deadline = min(time.monotonic() + REQUEST_SECONDS, import_deadline)
    if deadline <= time.monotonic():
        return url, b"", "", (f"{shown(url)} is not fetched: the import has taken its "
                              f"{IMPORT_SECONDS} s")
    opener = urllib.request.build_opener(
        urllib.request.HTTPSHandler(context=tls_context(ca_file, deadline)), _Redirects())
    request = urllib.request.Request(url, headers={"User-Agent": "Brindlemoor-import/1"})
    try:
        with opener.open(request, timeout=REQUEST_SECONDS) as response:
            final = response.geturl()
            declared = response.headers.get("Content-Length", "")
            if declared.isdigit() and int(declared) > limit:
                return final, b"", "", (f"{shown(final)} is {declared} bytes, more than the "
                                        f"{limit} allowed")
            body = bytearray()
            while True:
                piece = response.read(64 * 1024)
                if not piece:
                    break
                body += piece
                if len(body) > limit:
                    return final, b"", "", f"{shown(final)} is more than the {limit} bytes allowed"
            if declared.isdigit() and len(body) != int(declared):
                return final, b"", "", (f"{shown(final)} broke off after {len(body)} of its "
                                        f"{declared} bytes")
            return final, bytes(body), response.headers.get("Content-Type", ""), ""
    except urllib.error.HTTPError as error:
        return url, b"", "", (f"{shown(error.geturl() or url)} answered {error.code} "
                              f"{visible(str(error.reason))[:200]}")
    except (OSError, ValueError, http.client.HTTPException) as error:
        if time.monotonic() >= deadline:
            if deadline == import_deadline:
                return url, b"", "", (f"the import's {IMPORT_SECONDS} s ran out while {shown(url)} "
                                      "was fetched")
            return url, b"", "", f"{shown(url)} was not answered in full within {REQUEST_SECONDS} s"
        return url, b"", "", f"{shown(url)}: {_fetch_reason(error)}"


def _fetch_reason(error):
    reason = error.reason if isinstance(error, urllib.error.URLError) else error
    if isinstance(reason, ssl.SSLCertVerificationError):
        return f"its certificate is refused: {reason.verify_message or reason}"
    if isinstance(reason, ssl.SSLError):
        return f"TLS failed: {reason}"
    if isinstance(reason, http.client.IncompleteRead):
        return "the transfer broke off"
    if isinstance(reason, http.client.HTTPException):
        return f"the answer is not well-formed HTTP ({type(reason).__name__})"
    return visible(str(reason) or type(reason).__name__)[:200]

# ---------------------------------------------------------------------------------------
# The page


class PageReader(html.parser.HTMLParser):
    """What a page says of itself: its base address, <link> tags, the <meta> names and the
    first <title>."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.base = ""
        self.links = []
        self.meta = {}
        self.title = None
        self._in_title = False
        self._title = []

    def parse_marked_section(self, i, report=1):
        # A conditional comment such as <![ if IE ]> makes Python's parser raise; a browser
        # passes over it, and so does this reader.
        try:
            return super().parse_marked_section(i, report)
        except AssertionError:
            end = self.rawdata.find(">", i)
            return -1 if end < 0 else end + 1

    def handle_starttag(self, tag, attrs):
        values = {name.lower(): value or "" for name, value in attrs}
        if tag == "base" and not self.base and values.get("href"):
            self.base = values["href"]
        elif tag == "link":
            rel = values.get("rel", "").lower().split()
            self.links.append((rel, values.get("href", "").strip(), values.get("sizes", "")))
        elif tag == "meta":
            key = values.get("name") or values.get("property")
            if key and key.lower() not in self.meta:
                self.meta[key.lower()] = values.get("content", "")
        elif tag == "title" and self.title is None:
            self._in_title = True

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)

    def handle_endtag(self, tag):
        if tag == "title" and self._in_title:
            self._in_title = False
            self.title = "".join(self._title)

    def handle_data(self, data):
        if self._in_title:
            self._title.append(data)


def read_page(text: str) -> tuple["PageReader | None", str]:
    """A PageReader fed the top of the page, or None with why the page cannot be read."""
    reader = PageReader()
    # Nothing after the last ">" can complete a tag, and Python's parser, once it is told the
    # page has ended, reads such a tail again for every "<" in it: 2 MiB of "</" took
    # minutes. Without the tail each construct it begins is read to its end once.
    try:
        reader.feed(text[:text.rfind(">") + 1])
        reader.close()
    except (AssertionError, ValueError, IndexError) as error:
        return None, f"its markup cannot be read: {visible(str(error))[:200]}"
    return reader, ""

# The encodings of the WHATWG Encoding Standard, the only ones a browser decodes a page in;
# any other label (a codec such as "idna", "rot13" or "undefined") is read as UTF-8.
_WEB_ENCODINGS = {codecs.lookup(name).name for name in (
    "utf-8", "utf-16-le", "utf-16-be", "cp866", "iso8859-2", "iso8859-3", "iso8859-4",
    "iso8859-5", "iso8859-6", "iso8859-7", "iso8859-8", "iso8859-10", "iso8859-13",
    "iso8859-14", "iso8859-15", "iso8859-16", "koi8-r", "koi8-u", "mac-roman",
    "mac-cyrillic", "cp874", "cp1250", "cp1251", "cp1252", "cp1253", "cp1254", "cp1255",
    "cp1256", "cp1257", "cp1258", "gbk", "gb18030", "big5", "euc-jp", "iso2022-jp",
    "shift-jis", "euc-kr")}
# Labels the Encoding Standard reads as windows-1252.
_AS_1252 = {codecs.lookup(name).name for name in ("latin-1", "ascii")}


def page_text(body: bytes, content_type: str) -> str:
    """The page as text, in the charset its Content-Type gives when that is a web encoding,
    else in UTF-8."""
    charset = "utf-8"
    for part in content_type.split(";")[1:]:
        key, _, value = part.strip().partition("=")
        if key.lower() == "charset" and value:
            charset = value.strip("\"' ")
    try:
        name = codecs.lookup(charset).name
    except (LookupError, ValueError):
        name = "utf-8"
    name = "cp1252" if name in _AS_1252 else name if name in _WEB_ENCODINGS else "utf-8"
    return body.decode(name, "replace")


def is_html(body: bytes, content_type: str) -> bool:
    kind = content_type.split(";")[0].strip().lower()
    if kind in ("text/html", "application/xhtml+xml"):
        return True
    head = body[:1024].lstrip(b"\xef\xbb\xbf \t\r\n").lower()
    return not kind and (head.startswith(b"<!doctype html") or head.startswith(b"<html"))


def one_line(text: str) -> str:
    return " ".join(text.split())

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
    return visible("".join(f"%{ord(c):02X}" if ord(c) < 32 or c == "\x7f" else c
                           for c in str(text)))


def resolve_start(manifest, manifest_url, page_url, warnings):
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
    elif re.match(r"[A-Za-z][A-Za-z0-9+.-]*:", value):
        start = value
    else:
        why = ("it is relative, and a relative address in a data: manifest has nothing to be "
               "resolved against")
    if why:
        warnings.append(f"start_url {shown(value)} is not used: {why}; the page's address is used, "
                        "as a browser would")
        return page_url
    if address_problem(start) or address_problem(page_url) or \
            origin(start) != origin(page_url):
        warnings.append(f"start_url {shown(start)} is not on the page's origin or not a usable "
                        "address; the page's address is used, as a browser would")
        return page_url
    return start


def site_manifest(href, base, page_url, get, warnings):
    """(manifest, original bytes, its address or None, sources row, problem) for the page's
    manifest link: fetched, or decoded from a data: address with no network."""
    if is_data_url(href):
        item, problem = parse_data_url(href, MANIFEST_LIMIT)
        if problem:
            return None, None, None, None, "The manifest's data: address cannot be read: " + \
                problem
        raw, manifest_url, shown_as = item.data, None, "data:" + item.media_type
        row = ("original-manifest.json", shown_as, shown_as, raw)
    else:
        address, problem = join_address(base, href)
        if problem:
            return None, None, None, None, "The manifest link: " + problem
        manifest_url, raw, _, problem = get(address, MANIFEST_LIMIT)
        if problem:
            return None, None, None, None, "The manifest: " + problem
        shown_as = shown(manifest_url)
        row = ("original-manifest.json", address, manifest_url, raw)
    manifest, why = parse_manifest(raw)
    if why:
        return None, None, None, None, f"The manifest {shown_as} is {why}"
    return manifest, raw, manifest_url, row, ""


def page_entries(reader):
    """Icon entries from what a page without a manifest links."""
    entries = [{"src": href, "sizes": sizes} if sizes else {"src": href}
               for rel, href, sizes in reader.links if "icon" in rel and href]
    if not entries:
        entries = [{"src": "/favicon.ico"}]
    entries += [{"src": href, "sizes": sizes} if sizes else {"src": href}
                for rel, href, sizes in reader.links
                if ("apple-touch-icon" in rel or "apple-touch-icon-precomposed" in rel)
                and href]
    return entries


def fetch_icons(entries, icon_base, get, warnings):
    """(kept entries, files by local name, sources rows, summary lines) for the icon
    entries: each fetched (or decoded from its data: address) once, however many entries
    name it, and judged by its bytes."""
    if len(entries) > MAX_ICONS:
        warnings.append(f"{len(entries)} icons are listed; only the first {MAX_ICONS} are fetched")
        entries = entries[:MAX_ICONS]
    icons, files, sources, found, seen = [], {}, [], [], {}
    for number, entry in enumerate(entries, 1):
        src = entry.get("src") if isinstance(entry, dict) else None
        if not isinstance(src, str) or not src.strip():
            warnings.append(f"icon {number} has no \"src\"; skipped")
            continue
        src = src.strip()
        if is_data_url(src):
            item, problem = parse_data_url(src, ICON_LIMIT)
            address = final = "data:" + (item.media_type if item else "")
            data = item.data if item else b""
        elif icon_base is None and not re.match(r"[A-Za-z][A-Za-z0-9+.-]*:", src):
            address, final, data = src, src, b""
            problem = ("it is relative, and a relative address in a data: manifest has "
                       "nothing to be resolved against")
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


def name_problem(manifest, display_name):
    """Why the names a site gives cannot be shown as they are, or "". A name from a site is
    untrusted: one holding a direction override or a control character is refused, with how
    to give the name instead."""
    if display_name:
        problem = text_problem(display_name)
        return f"--display-name is {shown(display_name)}, which is not {problem}" \
            if problem else ""
    for member in ("name", "short_name"):
        value = manifest.get(member)
        if not isinstance(value, str):
            continue
        bad = next((refused_code_point(c) for c in value if refused_code_point(c)),
                   "")
        if bad:
            return (f"The site's \"{member}\" is {shown(value)}, which holds {bad}, and a name may "
                    "not. Give the "
                    "name to show with --display-name NAME (it goes into DIR/brand.cmake as "
                    "BRINDLEMOOR_DISPLAY_NAME), or import again once the site has fixed it")
    return ""


# In every import's work folder from the moment it exists, with the name of its target: the
# kit made this folder, and a run that finds it after a crash knows what to put back.
WORK_MARKER = "import-target"
WORK_PREFIX = ".import-"


def write_folder(target, files, manifest, original, sources, display_name):
    """Writes everything into a work folder beside `target` and moves it into place only
    once whole; the old folder is moved aside into the work folder first, and put back when
    the new one cannot take its place. A work folder that a killed import left is dealt with
    first. Returns a problem or ""."""
    parent = os.path.dirname(os.path.abspath(target))
    try:
        os.makedirs(parent, exist_ok=True)
    except OSError as error:
        return f"{shown(target)} cannot be written: {os_reason(error)}"
    with parent_locked(parent) as problem:
        if problem:
            return problem
        recover_imports(parent)
        work = ""
        try:
            with held():
                work = tempfile.mkdtemp(prefix=WORK_PREFIX, dir=parent)
                with open(os.path.join(work, WORK_MARKER), "w", encoding="utf-8") as f:
                    f.write(os.path.basename(os.path.abspath(target)))
            fill_folder(os.path.join(work, "brand"), files, manifest, original, sources,
                        display_name)
            with held():
                swap_in(os.path.join(work, "brand"), target, os.path.join(work, "old"))
        except OSError as error:
            return f"{shown(target)} cannot be written: {os_reason(error)}"
        finally:
            if work:
                with held():
                    shutil.rmtree(work, ignore_errors=True)
    return ""


def swap_in(new, target, aside):
    """Moves `new` into `target`'s place, the old `target` aside first and back again when
    the move fails."""
    had = os.path.lexists(target)
    if had:
        os.rename(target, aside)
    try:
        os.rename(new, target)
    except OSError:
        if had:
            os.rename(aside, target)
        raise


@contextlib.contextmanager
def parent_locked(parent):
    """An exclusive lock on the folder that holds the target, so that two imports beside
    each other never take each other's work folder for a killed one's. Yields a problem."""
    if fcntl is None:
        yield ""
        return
    try:
        fd = os.open(parent, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0))
    except OSError as error:
        yield f"{shown(parent)} cannot be opened: {os_reason(error)}"
        return
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        yield ""
    finally:
        os.close(fd)


def recover_imports(parent):
    """Puts back the brand folder that a killed import had moved aside, then removes the
    work folders such imports left, known by their marker (or empty) alone."""
    with held():
        for entry in os.listdir(parent):
            work = os.path.join(parent, entry)
            if not entry.startswith(WORK_PREFIX) or os.path.islink(work) or \
                    not os.path.isdir(work):
                continue
            try:
                with open(os.path.join(work, WORK_MARKER), encoding="utf-8") as f:
                    name = f.read(4096)
            except (OSError, UnicodeDecodeError):
                with contextlib.suppress(OSError):
                    os.rmdir(work)
                continue
            old, target = os.path.join(work, "old"), os.path.join(parent, name)
            if name and os.sep not in name and name not in (".", "..") and \
                    os.path.isdir(old) and not os.path.lexists(target):
                with contextlib.suppress(OSError):
                    os.rename(old, target)
            if not os.path.lexists(old):
                shutil.rmtree(work, ignore_errors=True)


def fill_folder(folder, files, manifest, original, sources, display_name):
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    os.makedirs(os.path.join(folder, "icons"))
    for local, data in files.items():
        with open(os.path.join(folder, local), "wb") as f:
            f.write(data)
    with open(os.path.join(folder, "manifest.json"), "wb") as f:
        # A lone surrogate can only stand inside a JSON string, where its
        # backslash-replaced form is the very escape JSON writes it as.
        f.write((json.dumps(manifest, ensure_ascii=False, indent=2) + "\n").encode(
            "utf-8", "backslashreplace"))
    if original is not None:
        with open(os.path.join(folder, "original-manifest.json"), "wb") as f:
            f.write(original)
    with open(os.path.join(folder, "sources.tsv"), "w", encoding="utf-8", newline="\n") as f:
        f.write("file\taddress\tfinal address\tsize\tsha256\timported\n")
        for local, address, final, data in sources:
            f.write("\t".join(tsv_field(v) for v in (
                local, address, final, len(data), hashlib.sha256(data).hexdigest(),
                now)) + "\n")
    settings = ""
    if display_name:
        settings = (f"set(BRINDLEMOOR_DISPLAY_NAME {cmake_quoted(display_name)} CACHE STRING "
                    "\"\")\n")
    with open(os.path.join(folder, "brand.cmake"), "w", encoding="utf-8") as f:
        f.write("# Made by scripts/import-site; see sources.tsv for where each file came "
                "from.\n# The brand is what manifest.json says: edit it, or set "
                "BRINDLEMOOR_APP_URL,\n# BRINDLEMOOR_NAME, BRINDLEMOOR_DISPLAY_NAME, "
                "BRINDLEMOOR_PUBLISHER,\n# BRINDLEMOOR_VERSION or BRINDLEMOOR_ICON here to "
                "override it.\n"
                "set(BRINDLEMOOR_MANIFEST \"${CMAKE_CURRENT_LIST_DIR}/manifest.json\" CACHE "
                "FILEPATH \"\")\n" + settings)


def target_problem(target: str, force: bool) -> str:
    """Why an import may not write `target`, or "": a folder there is replaced only with
    --force, and only when import-site made it (it holds sources.tsv); anything else of that
    name is the user's, and no flag lets an import replace it."""
    if not os.path.lexists(target):
        return ""
    made = os.path.isdir(target) and not os.path.islink(target) and (
        os.path.isfile(os.path.join(target, "sources.tsv")) or not os.listdir(target))
    if not made:
        return (f"{shown(target)} exists and is not a brand folder import-site made (it holds "
                "no sources.tsv), so it is never replaced; give another DIR, or move it")
    if not force:
        return (f"{shown(target)} exists already; give --force to replace it (only once the "
                "import has succeeded)")
    return ""


def import_site(url: str, target: str, ca_file: str | None, force: bool,
                display_name: str = "") -> tuple[list[str], list[str], str]:
    """Returns (lines to print, warnings, problem)."""
    warnings = []
    problem = target_problem(target, force)
    if problem:
        return [], warnings, problem
    problem = address_problem(url) if url.startswith("https://") else (
        "it is not an https address; only https is fetched")
    if problem:
        return [], warnings, f"{shown(url)} cannot be imported: {problem}"
    problem = ca_problem(ca_file)
    if problem:
        return [], warnings, problem
    deadline = time.monotonic() + IMPORT_SECONDS

    def get(address, limit):
        return fetch(address, limit, ca_file, deadline)

    page_url, body, content_type, problem = get(url, PAGE_LIMIT)
    if problem:
        return [], warnings, "The page: " + problem
    if not is_html(body, content_type):
        return [], warnings, (f'The page {shown(page_url)} is not HTML '
                              f'({visible(content_type)[:200] or "no type"})')
    sources = [("page", url, page_url, body)]
    reader, problem = read_page(page_text(body, content_type))
    if problem:
        return [], warnings, f"The page {shown(page_url)}: {problem}"
    base = page_url
    if reader.base:
        base, why = join_address(page_url, reader.base)
        if why:
            warnings.append("the page's <base href> is not used: " + why)
            base = page_url

    manifest_href = next((href for rel, href, _ in reader.links if "manifest" in rel and href),
                         "")
    original = None
    if manifest_href:
        manifest, original, icon_base, row, problem = site_manifest(
            manifest_href, base, page_url, get, warnings)
        if problem:
            return [], warnings, problem
        sources.append(row)
        entries = manifest.get("icons", [])
        if not isinstance(entries, list):
            warnings.append("the manifest's \"icons\" is not an array; no icon is taken from it")
            entries = []
        start = resolve_start(manifest, icon_base, page_url, warnings)
    else:
        name = one_line(reader.meta.get("application-name") or reader.meta.get("og:site_name")
                        or reader.title or "")
        if not name:
            name = origin(page_url)[0]
            warnings.append(f"the page gives no name; the host \"{name}\" stands in, edit "
                            "manifest.json to change it")
        manifest = {"name": name}
        entries = page_entries(reader)
        icon_base = base
        start = page_url
    if address_problem(start):
        return [], warnings, (f"The start address {shown(start)} is not one the launcher can open: "
                              f"{address_problem(start)}")
    problem = name_problem(manifest, display_name)
    if problem:
        return [], warnings, problem

    icons, files, icon_sources, found = fetch_icons(entries, icon_base, get, warnings)
    if not icons:
        return [], warnings, (f"No usable icon: none of the {len(entries)} listed could be fetched "
                              "and read")
    manifest = dict(manifest, start_url=start, icons=icons)
    problem = write_folder(target, files, manifest, original, sources + icon_sources,
                           display_name)
    if problem:
        return [], warnings, problem

    lines = [f"Imported {cut(page_url)} into {cut(target)}",
             f'  name     {cut(display_name or str(manifest.get("name", "(none)")))}',
             f"  address  {cut(start)}"]
    lines += ["  icon     " + line for line in found]
    lines += ["Build the launcher with:",
              f'  cmake --preset cross -C {cut(os.path.join(target, "brand.cmake"))}',
              "  cmake --build --preset cross"]
    return lines, warnings, ""


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(
        prog="import-site", description="Makes a brand folder from a web application's address.")
    parser.add_argument("--ca-file", help="trust this CA bundle (PEM) instead of the system's")
    parser.add_argument("--display-name", default="",
                        help="the name to show, instead of the one the site gives")
    parser.add_argument("--force", action="store_true",
                        help="replace DIR if it exists (only once the import has succeeded)")
    parser.add_argument("url", metavar="URL")
    parser.add_argument("dir", metavar="DIR")
    args = parser.parse_args(argv[1:])
    if pillow_missing():
        print("import-site: " + pillow_missing(), file=sys.stderr)
        return 1
    if args.ca_file and not os.path.isfile(args.ca_file):
        print(f"import-site: --ca-file {shown(args.ca_file)} is no file", file=sys.stderr)
        return 1
    try:
        lines, warnings, problem = import_site(args.url, args.dir, args.ca_file, args.force,
                                               args.display_name)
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

