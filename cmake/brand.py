#!/usr/bin/env python3
"""The launcher's brand, worked out at configure time from the BRINDLEMOOR_* settings and,
when one is named, a web app manifest: the address, the names, the version and the four
icon images. Every rule a brand must pass lives here, once; CMake runs this file and
includes what it writes, and tests/brand_test.py holds each rule against its table.

Raster images are read by Pillow (Debian's python3-pil), SVG is drawn by librsvg's
rsvg-convert and every icon is shrunk losslessly by optipng; scripts/deps installs them.

Every rule returns its verdict as a value: an empty text when the value passes, otherwise
why it does not, so that a refusal can name where the value came from, the value and the
rule. No outside input reaches a user as a traceback: each boundary where one could
(JSON, addresses, files, image decoders, tools) turns its failure into such a value."""

import base64
import binascii
import hashlib
import io
import itertools
import json
import os
import posixpath
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unicodedata
import urllib.parse
from dataclasses import dataclass, field

try:
    from PIL import Image, ImageOps
except ImportError:  # told to the user where an image is read, with how to get it
    Image = ImageOps = None

ICON_SIZES = (16, 32, 48, 256)
# A small file can declare an image of gigabytes; nothing is decoded beyond this.
MAX_PIXELS = 4096
MAX_ADDRESS = 2048
MIB = 1024 * 1024
# Bounds on what is read, the same for a local file as for one fetched.
MANIFEST_LIMIT = 1 * MIB
ICON_LIMIT = 5 * MIB
# An ICO's directory can list 65,535 frames and a manifest any number of icons; beyond
# these, the rest are passed over with a warning. Real favicons have at most a dozen
# frames and real manifests a few dozen icons.
MAX_FRAMES = 64
MAX_ICONS = 64
# rsvg-convert is given this long for one drawing; a drawing made to take longer is skipped.
RENDER_SECONDS = 60
# How much of a value a message shows.
SHOWN_CHARACTERS = 200

DEFAULTS = {
    "BRINDLEMOOR_APP_URL": "https://brindlemoor.example/",
    "BRINDLEMOOR_NAME": "Brindlemoor",
    "BRINDLEMOOR_DISPLAY_NAME": "Brindle Moor",
    "BRINDLEMOOR_VERSION": "1.0.0.0",
}

# ---------------------------------------------------------------------------------------
# Text that reaches a user: in a name, in a message, on a terminal

# The bidirectional embedding, override and isolate controls: with them a name reads as
# something else ("txt.exe" shown as "exe.txt"). LRM and RLM (U+200E, U+200F) only mark a
# direction and stay allowed, as do ZWJ and ZWNJ, which Persian, Indic scripts and emoji need.
_BIDI_CONTROLS = {chr(c): name for c, name in (
    (0x202A, "LEFT-TO-RIGHT EMBEDDING"), (0x202B, "RIGHT-TO-LEFT EMBEDDING"),
    (0x202C, "POP DIRECTIONAL FORMATTING"), (0x202D, "LEFT-TO-RIGHT OVERRIDE"),
    (0x202E, "RIGHT-TO-LEFT OVERRIDE"), (0x2066, "LEFT-TO-RIGHT ISOLATE"),
    (0x2067, "RIGHT-TO-LEFT ISOLATE"), (0x2068, "FIRST STRONG ISOLATE"),
    (0x2069, "POP DIRECTIONAL ISOLATE"))}


def refused_code_point(c: str) -> str:
    """What is wrong with `c` in a name, or "": a control character, a lone surrogate, a
    noncharacter, a line or paragraph separator or a bidirectional control."""
    point = ord(c)
    if unicodedata.category(c) == "Cc":
        return "U+%04X, a control character" % point
    if 0xD800 <= point <= 0xDFFF:
        return "U+%04X, a lone surrogate" % point
    if 0xFDD0 <= point <= 0xFDEF or point & 0xFFFE == 0xFFFE:
        return "U+%04X, a noncharacter" % point
    if c in "\u2028\u2029":
        return "U+%04X, a %s separator" % (point, "line" if c == "\u2028" else "paragraph")
    if c in _BIDI_CONTROLS:
        return "U+%04X %s, a bidirectional control" % (point, _BIDI_CONTROLS[c])
    return ""


def visible(text: str) -> str:
    """`text` with every code point a name may not hold written as U+XXXX, so that no
    terminal escape, direction override or broken surrogate reaches a terminal."""
    return "".join("U+%04X" % ord(c) if refused_code_point(c) else c for c in text)


def shown(value) -> str:
    """A value for a message: quoted, made visible, and cut to SHOWN_CHARACTERS with its
    length given, so that a megabyte of input is not one line of output."""
    text = str(value)
    if len(text) <= SHOWN_CHARACTERS:
        return '"%s"' % visible(text)
    return '"%s..." (%d characters)' % (visible(text[:SHOWN_CHARACTERS]), len(text))


def encodable(text: str) -> bool:
    """Whether `text` is real Unicode: JSON and file names can carry lone surrogates, which
    neither UTF-8 nor a Windows code page can hold."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


# ---------------------------------------------------------------------------------------
# The start address

# RFC 3986's unreserved characters, its sub-delims, ":" and "@": what a path segment may
# hold. None of them means anything to CreateProcessW's command line or to the shell's URL
# handler, and none needs quoting there.
_PCHAR = frozenset(
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@")
ADDRESS_RULE = (
    "an https address of at most 2,048 characters, https://HOST[:PORT]/[PATH][?QUERY][#FRAGMENT]: "
    "HOST of ASCII letters, digits, dots and hyphens, PORT 1 to 65535, no user name or "
    "password, and the rest of letters, digits, -._~!$&'()*+,;=:@/? and %XX escapes")


def _bad_character(text, allowed):
    """The first character of `text` outside `allowed` that is not a well-formed %XX."""
    at = 0
    while at < len(text):
        c = text[at]
        if c == "%":
            if not re.fullmatch(r"%[0-9A-Fa-f]{2}", text[at:at + 3]):
                return "a \"%\" that does not start a %XX escape"
            at += 3
            continue
        if c not in allowed:
            return "the character %s" % _describe(c)
        at += 1
    return ""


def _describe(c):
    if c.isprintable() and c != " " and not refused_code_point(c):
        return "\"%s\" (U+%04X)" % (c, ord(c))
    return "U+%04X" % ord(c)


def _split_address(url):
    """(authority, path, query, fragment) of an https address, or None; an absent query or
    fragment is None, an empty one ""."""
    if not url.startswith("https://"):
        return None
    rest = url[len("https://"):]
    end = min([rest.find(mark) for mark in "/?#" if mark in rest] or [len(rest)])
    authority, tail = rest[:end], rest[end:]
    tail, hashed, fragment = tail.partition("#")
    path, asked, query = tail.partition("?")
    return authority, path, query if asked else None, fragment if hashed else None


def address_problem(url):
    """Why `url` cannot be the launcher's address, or "" when it can."""
    if len(url) > MAX_ADDRESS:
        return "it is %d characters long" % len(url)
    parts = _split_address(url)
    if parts is None:
        return "it does not start with \"https://\""
    authority, path, query, fragment = parts
    if "@" in authority:
        return "it carries a user name or password before the host"
    host, colon, port = authority.partition(":")
    if not host:
        return "it has no host"
    if any(ord(c) > 127 for c in host):
        try:
            ascii_form = host.encode("idna").decode("ascii")
        except UnicodeError:
            return "its host %s is not ASCII and has no xn-- form" % shown(host)
        return "its host %s is not ASCII; write it as \"%s\"" % (shown(host), ascii_form)
    if not re.fullmatch(r"[A-Za-z0-9.-]+", host):
        return "its host %s holds more than letters, digits, dots and hyphens" % shown(host)
    if colon and (not re.fullmatch(r"[1-9][0-9]{0,4}", port) or int(port) > 65535):
        return "its port %s is not a number from 1 to 65535" % shown(port)
    if not path.startswith("/"):
        return "nothing follows the host: the address of a site's root ends in \"/\""
    for part, allowed in ((path, _PCHAR | {"/"}), (query, _PCHAR | {"/", "?"}),
                          (fragment, _PCHAR | {"/", "?"})):
        if part is None:
            continue
        bad = _bad_character(part, allowed)
        if bad:
            return "it holds %s; %s" % (bad, _escaped_hint(url))
    return ""


def browser_escaped(url):
    """The address with what RFC 3986 does not allow written as %XX escapes, as a browser
    sends it: "https://x.example/café" is "https://x.example/caf%C3%A9"."""
    if not url.startswith("https://") or not encodable(url):
        return url
    safe = "".join(sorted(_PCHAR | set("/?#%")))
    escaped = urllib.parse.quote(url[len("https://"):], safe=safe)
    first = escaped.find("#")
    if first >= 0:
        escaped = escaped[:first + 1] + escaped[first + 1:].replace("#", "%23")
    return "https://" + escaped


def _escaped_hint(url):
    """How a browser would write the address, when escaping is all it lacks."""
    escaped = browser_escaped(url)
    if escaped != url and "\\" not in url and not address_problem(escaped):
        return "a browser would send it as %s" % shown(escaped)
    return "such characters are written as %XX escapes"


def origin(url):
    """(host, port) of an address that passed the rule; hosts compare without case."""
    authority = _split_address(url)[0]
    host, _, port = authority.partition(":")
    return host.lower(), int(port) if port else 443


def c_literal(url):
    """The address as the inside of a C++ wide string literal. It holds no quote or
    backslash; "?" is escaped so that no "??x" can ever be read as a trigraph."""
    return url.replace("?", "\\?")


# ---------------------------------------------------------------------------------------
# Names and version

NAME_RULE = ("1 to 64 ASCII letters, digits, \"-\" and \"_\", starting with a letter or digit, "
             "and not a reserved device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9)")
TEXT_RULE = ("1 to 64 characters of text, without white space at either end and without control "
             "characters, lone surrogates, noncharacters, line or paragraph separators or "
             "bidirectional embedding, override and isolate controls")
VERSION_RULE = ("four numbers a.b.c.d without leading zeros, a and b at most 255, c and d at "
                "most 65535")
_RESERVED = re.compile(r"(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])", re.IGNORECASE)


def name_problem(value):
    if (len(value) > 64 or not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9_-]*", value)
            or _RESERVED.fullmatch(value)):
        return NAME_RULE
    return ""


def text_problem(value):
    """Display name and publisher: the shell shows them and the version block and the
    packages carry them as written, so any real text will do. No file name is made from
    them except the shortcut's, which shortcut_name() makes safe. The refusal names the
    first code point that is not allowed."""
    bad = next((refused_code_point(c) for c in value if refused_code_point(c)), "")
    if bad:
        return "%s: it holds %s" % (TEXT_RULE, bad)
    if not 1 <= len(value) <= 64 or value != value.strip():
        return TEXT_RULE
    return ""


SWITCH_RULE = "ON or OFF (or another CMake boolean: TRUE, FALSE, YES, NO, 1, 0, in any case)"
_SWITCHES = {"on": "1", "true": "1", "yes": "1", "1": "1",
             "off": "0", "false": "0", "no": "0", "0": "0"}


def switch_problem(value):
    """A build-time switch: CMake's boolean spellings, nothing else ("maybe" is no answer)."""
    return "" if value.lower() in _SWITCHES else SWITCH_RULE


def switch_value(value):
    """"1" or "0", as a Windows Installer property holds it, for a switch that passed."""
    return _SWITCHES[value.lower()]


def version_problem(value):
    number = r"(0|[1-9][0-9]{0,4})"
    if not re.fullmatch(r"\.".join([number] * 4), value):
        return VERSION_RULE
    a, b, c, d = (int(part) for part in value.split("."))
    if a > 255 or b > 255 or c > 65535 or d > 65535:
        return VERSION_RULE
    return ""


# Latin letters that Unicode does not decompose into a base letter and a mark.
_FOLDS = {"ß": "ss", "ẞ": "SS", "æ": "ae", "Æ": "AE", "œ": "oe", "Œ": "OE", "ø": "o",
          "Ø": "O", "đ": "d", "Đ": "D", "ð": "d", "Ð": "D", "þ": "th", "Þ": "Th", "ħ": "h",
          "Ħ": "H", "ı": "i", "ĸ": "k", "ł": "l", "Ł": "L", "ŋ": "n", "Ŋ": "N", "ŧ": "t",
          "Ŧ": "T"}


def fold_word(text):
    """The one-word name from a display name: Latin letters with diacritics folded to their
    base letters ("Café Lünd" gives "CafeLund", "Straße" "Strasse"), then only the ASCII
    letters, digits, "-" and "_" kept, without leading "-" or "_", at most 64 of them."""
    folded = "".join(_FOLDS.get(c, c) for c in text)
    folded = unicodedata.normalize("NFKD", folded)
    word = "".join(c for c in folded if c.isascii() and (c.isalnum() or c in "-_"))
    return word.lstrip("-_")[:64]


# What neither a file name nor the Windows Installer's file-name column can hold ("|"
# separates its short and long names there).
_NOT_IN_FILE_NAMES = set('\\/:*?"<>|')


def shortcut_name(display_name, fallback):
    """The Start-menu entry's file name (without .lnk) for a display name: each character a
    file name cannot hold becomes "_", trailing dots and blanks go, and a reserved device
    name gets a "_" after it. When nothing is left, `fallback` (the one-word name)."""
    name = "".join("_" if c in _NOT_IN_FILE_NAMES or refused_code_point(c) else c
                   for c in display_name)
    name = name.rstrip(". ").lstrip(" ")
    if _RESERVED.fullmatch(name.split(".")[0] if name else ""):
        name += "_"
    return name or fallback


def rc_string(text):
    """Text as the inside of a resource-script string: a quote is doubled, and a backslash
    starts an escape, so it is written twice."""
    return text.replace("\\", "\\\\").replace('"', '""')


def xml_text(text):
    """Text for an XML attribute of the package source: the five characters XML gives a
    meaning written as entities."""
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("'", "&apos;"))


def formatted_text(text):
    """Text for a Windows Installer field of the Formatted type (the downgrade message),
    where brackets and braces name properties: each is written as [\\X]."""
    return "".join("[\\%s]" % c if c in "[]{}" else c for c in text)


# The Windows code pages a package's text may be stored in, in the order they are tried:
# Western, Central European, Cyrillic, Greek, Turkish, Hebrew, Arabic, Baltic, Vietnamese,
# Thai, Japanese, Simplified Chinese, Korean, Traditional Chinese.
PACKAGE_CODEPAGES = (1252, 1250, 1251, 1253, 1254, 1255, 1256, 1257, 1258, 874, 932, 936, 949,
                     950)


def _in_1258(c):
    """One character in code page 1258 as Windows' own conversion stores it: as it is when
    1258 has it precomposed, else a precomposed letter that 1258 has made of its base and
    some of its marks, followed by the other marks, which 1258 holds as combining ones
    ("ổ" is "ô" and U+0309, "ệ" is "ê" and U+0323)."""
    try:
        return c.encode("cp1258")
    except UnicodeEncodeError:
        pass
    base, *marks = unicodedata.normalize("NFD", c)
    for count in range(len(marks), -1, -1):
        for kept in itertools.combinations(range(len(marks)), count):
            letter = unicodedata.normalize("NFC", base + "".join(marks[i] for i in kept))
            rest = "".join(m for i, m in enumerate(marks) if i not in kept)
            try:
                return letter.encode("cp1258") + rest.encode("cp1258")
            except UnicodeEncodeError:
                continue
    raise UnicodeEncodeError("cp1258", c, 0, 1, "not in code page 1258")


def codepage_bytes(text, codepage):
    """`text` in a Windows code page, or None when the code page cannot hold it: reading it
    back must give the same text (after NFC normalisation for 1258). A "best fit" that
    reads back as another character (code page 932 stores "¬" as the bytes of "￢") does
    not hold it."""
    try:
        if codepage == 1258:
            stored = b"".join(_in_1258(c) for c in text)
            again = unicodedata.normalize("NFC", stored.decode("cp1258"))
            return stored if again == unicodedata.normalize("NFC", text) else None
        stored = text.encode("cp%d" % codepage)
    except (UnicodeEncodeError, UnicodeDecodeError):
        return None
    return stored if stored.decode("cp%d" % codepage, "replace") == text else None


def package_codepage(texts):
    """The first code page that holds every one of `texts`, or 0 when none does."""
    for codepage in PACKAGE_CODEPAGES:
        if all(codepage_bytes(text, codepage) is not None for text in texts):
            return codepage
    return 0


# ---------------------------------------------------------------------------------------
# Files: only regular ones, and never more of one than its bound


def read_file(path, limit):
    """(bytes, problem) of a local file. A FIFO, a device or a folder is refused before a
    byte is read (opened without blocking, then checked on the open handle, so that nothing
    can be swapped in between), and no more than `limit` bytes are ever read."""
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0))
    except (OSError, ValueError) as error:
        return b"", "%s cannot be read: %s" % (shown(path), _os_reason(error))
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            return b"", "%s is not a regular file" % shown(path)
        if info.st_size > limit:
            return b"", "%s is %d bytes, more than the %d allowed" % (shown(path), info.st_size,
                                                                     limit)
        chunks = []
        got = 0
        while got <= limit:
            piece = os.read(fd, min(1 << 20, limit + 1 - got))
            if not piece:
                break
            chunks.append(piece)
            got += len(piece)
        if got > limit:
            return b"", "%s is more than the %d bytes allowed" % (shown(path), limit)
        return b"".join(chunks), ""
    except OSError as error:
        return b"", "%s cannot be read: %s" % (shown(path), _os_reason(error))
    finally:
        os.close(fd)


def _os_reason(error):
    return error.strerror or str(error) if isinstance(error, OSError) else str(error)


# ---------------------------------------------------------------------------------------
# data: addresses (RFC 2397), read as a browser reads them, with no network


@dataclass(frozen=True)
class DataItem:
    media_type: str
    data: bytes = field(repr=False)

    def label(self):
        """How a data: item is named in messages and in sources.tsv: never the whole
        address, which can be a megabyte."""
        return "data:%s (%d bytes, sha256 %s)" % (self.media_type, len(self.data),
                                                  hashlib.sha256(self.data).hexdigest()[:16])


def is_data_url(text):
    return text[:5].lower() == "data:"


def parse_data_url(url, limit):
    """(DataItem, problem) of a data: address: base64 or percent-encoded, any media type
    parameters, the fragment dropped; the decoded bytes at most `limit`."""
    if not is_data_url(url):
        return None, "it is not a data: address"
    if not encodable(url):
        return None, "it holds a lone surrogate"
    head, comma, body = url[5:].partition("#")[0].partition(",")
    if not comma:
        return None, "it has no \",\" before its data"
    if len(body) > 4 * limit:
        return None, "it holds more than the %d bytes allowed" % limit
    head = head.strip(" \t\n\r\f")
    base64_mark = re.search(r";[ \t]*base64[ \t]*$", head, re.IGNORECASE)
    if base64_mark:
        head = head[:base64_mark.start()]
    media_type = head.split(";")[0].strip().lower() or "text/plain"
    raw = urllib.parse.unquote_to_bytes(body)
    if base64_mark:
        # The forgiving decoder of the WHATWG's Infra: ASCII white space goes, and the
        # padding may be left off.
        raw = re.sub(rb"[ \t\n\r\f]", b"", raw)
        if len(raw) % 4 == 0 and raw.endswith(b"="):
            pass
        elif len(raw) % 4 == 1:
            return None, "its base64 data is broken"
        else:
            raw += b"=" * (-len(raw) % 4)
        try:
            raw = base64.b64decode(raw, validate=True)
        except (binascii.Error, ValueError):
            return None, "its base64 data is broken"
    if len(raw) > limit:
        return None, "it holds %d bytes, more than the %d allowed" % (len(raw), limit)
    return DataItem(media_type, raw), ""


# ---------------------------------------------------------------------------------------
# Images: the kind by the bytes, the size by the header, the pixels by Pillow

_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
KINDS = "PNG, ICO, CUR, BMP, WebP, JPEG, GIF or SVG"
# Each raster kind and the only Pillow decoder it is handed to: the bytes decide the kind,
# never a decoder that happens to accept them.
_DECODERS = {"png": "PNG", "bmp": "BMP", "webp": "WEBP", "jpeg": "JPEG", "gif": "GIF"}


def _svg_root(head):
    """Whether the first element of an XML text is <svg>: an SVG file, not a page that
    holds one. An XML declaration, processing instructions, comments and a DOCTYPE (with
    an internal subset in brackets, as drawing programs write it) may come first."""
    head = head.lstrip(b"\xef\xbb\xbf")
    while True:
        head = head.lstrip(b" \t\r\n")
        if head.startswith(b"<!DOCTYPE") or head.startswith(b"<!doctype"):
            end = _doctype_end(head)
            if end < 0:
                return False
            head = head[end:]
            continue
        for start, end in ((b"<?", b"?>"), (b"<!--", b"-->")):
            if head.startswith(start):
                cut = head.find(end)
                if cut < 0:
                    return False
                head = head[cut + len(end):]
                break
        else:
            return re.match(rb"<(svg:)?svg[\s>/]", head) is not None


def _doctype_end(text):
    """Where a DOCTYPE ends: the first ">" outside quotes and outside its [subset]."""
    depth = 0
    quote = None
    for at in range(len(text)):
        c = text[at:at + 1]
        if quote:
            if c == quote:
                quote = None
        elif c in (b'"', b"'"):
            quote = c
        elif c == b"[":
            depth += 1
        elif c == b"]":
            depth = max(depth - 1, 0)
        elif c == b">" and depth == 0:
            return at + 1
    return -1


def image_kind(data):
    """"png", "ico", "cur", "bmp", "webp", "jpeg", "gif", "svg" or "", by the file's first
    bytes alone."""
    if data.startswith(_PNG_SIGNATURE):
        return "png"
    if data[:4] in (b"\0\0\1\0", b"\0\0\2\0") and len(data) >= 6 and data[4:6] != b"\0\0":
        return "ico" if data[2] == 1 else "cur"
    if data[:2] == b"BM" and len(data) >= 26:
        return "bmp"
    if data[:4] == b"RIFF" and data[8:12] == b"WEBP":
        return "webp"
    if data[:3] == b"\xff\xd8\xff":
        return "jpeg"
    if data[:6] in (b"GIF87a", b"GIF89a"):
        return "gif"
    if _svg_root(data[:65536]):
        return "svg"
    return ""


@dataclass(frozen=True)
class Frame:
    """One picture a file offers: its size from its own header and where its bytes lie.
    `form` is "svg", "dib" (an ICO or CUR frame in the bitmap form) or a Pillow format."""
    width: int
    height: int
    form: str
    data: bytes = field(repr=False)
    start: int = 0
    end: int = 0
    where: str = ""

    def body(self):
        return self.data[self.start:self.end or len(self.data)]


# What Pillow's decoders raise on a file they cannot read: each plugin raises what its own
# parsing meets, and a decompression bomb its own error. Each means "skip this image".
if Image is not None:
    _DECODE_ERRORS = (OSError, SyntaxError, ValueError, EOFError, IndexError, KeyError,
                      TypeError, ZeroDivisionError, MemoryError, OverflowError,
                      Image.DecompressionBombError)
    # Pillow's own bomb guard would refuse a large header before its size can be read and
    # named; decode() checks the sides against MAX_PIXELS first, which is stricter.
    Image.MAX_IMAGE_PIXELS = None
else:
    _DECODE_ERRORS = (OSError,)

PILLOW_MISSING = "Pillow is not installed for %s (Debian package python3-pil; scripts/deps installs it)"


def _pillow_missing():
    return PILLOW_MISSING % sys.executable if Image is None else ""


def _open(body, decoder):
    """A Pillow image of `body`, its header read and nothing decoded yet."""
    return Image.open(io.BytesIO(body), formats=[decoder])


def frames_of(data):
    """(frames, notes, problem): the pictures a file offers, by their headers alone. A
    file whose kind the bytes do not tell, or that offers no frame, has a problem; the
    notes say which frames of an ICO were passed over and why."""
    kind = image_kind(data)
    if not kind:
        return [], [], "it is not a %s image" % KINDS
    if kind == "svg":
        return [Frame(0, 0, "svg", data)], [], ""
    missing = _pillow_missing()
    if missing:
        return [], [], missing
    if kind in ("ico", "cur"):
        return ico_frames(data)
    try:
        with _open(data, _DECODERS[kind]) as image:
            width, height = image.size
    except _DECODE_ERRORS as error:
        return [], [], "its %s header cannot be read: %s" % (kind.upper(), _said(error))
    return [Frame(width, height, _DECODERS[kind], data)], [], ""


def ico_frames(data):
    """The frames of an ICO or CUR file. A frame's size comes from its own header (the
    PNG's, the bitmap's BITMAPINFOHEADER), never from the directory, whose bytes say 0 for
    256 and may lie. A frame that cannot be used is a note, not the end of the file."""
    count = int.from_bytes(data[4:6], "little")
    notes = []
    if count > MAX_FRAMES:
        notes.append("only the first %d of its %d frames are looked at" % (MAX_FRAMES, count))
        count = MAX_FRAMES
    if len(data) < 6 + 16 * count:
        return [], notes, "its directory is cut off"
    frames = []
    for index in range(count):
        entry = data[6 + 16 * index:6 + 16 * index + 16]
        length = int.from_bytes(entry[8:12], "little")
        offset = int.from_bytes(entry[12:16], "little")
        is_png = data[offset:offset + 8] == _PNG_SIGNATURE
        where = "frame %d (%s)" % (index + 1, "PNG" if is_png else "bitmap")
        if offset >= len(data) or length < 40:
            notes.append("%s lies outside the file" % where)
            continue
        if is_png:
            body = data[offset:offset + length]
            try:
                with _open(body, "PNG") as image:
                    width, height = image.size
            except _DECODE_ERRORS as error:
                notes.append("%s: %s" % (where, _said(error)))
                continue
            frames.append(Frame(width, height, "PNG", data, offset, offset + length, where))
            continue
        header = _dib_header(data, offset)
        if header is None:
            notes.append("%s is neither a PNG nor a bitmap" % where)
            continue
        frames.append(Frame(header["width"], header["height"], "dib", data, offset,
                            offset + length, where))
    if not frames:
        return [], notes, "it has no frame that can be read (%s)" % ("; ".join(notes) or "none")
    return frames, notes, ""


def _dib_header(data, offset):
    """The fields of an ICO frame's BITMAPINFOHEADER (or a later version of it) that say
    where its colours and its mask lie, or None. Its height counts colours and mask."""
    size = int.from_bytes(data[offset:offset + 4], "little")
    if size not in (40, 52, 56, 108, 124) or offset + size > len(data):
        return None
    width = int.from_bytes(data[offset + 4:offset + 8], "little", signed=True)
    height = int.from_bytes(data[offset + 8:offset + 12], "little", signed=True)
    bits = int.from_bytes(data[offset + 14:offset + 16], "little")
    compression = int.from_bytes(data[offset + 16:offset + 20], "little")
    used = int.from_bytes(data[offset + 32:offset + 36], "little")
    if bits not in (1, 4, 8, 16, 24, 32) or width <= 0 or height == 0:
        return None
    colours = (used or 1 << bits) if bits <= 8 else 0
    if colours > 256:
        return None
    masks = 12 if compression == 3 and size == 40 else 0
    return {"size": size, "width": width, "height": abs(height) // 2, "bits": bits,
            "palette": size + masks + 4 * colours}


def frame_problem(frame):
    """Why a frame cannot be an icon, by its header: "" for a square one no larger than
    MAX_PIXELS a side."""
    if frame.form == "svg":
        return ""
    if frame.width <= 0 or frame.height <= 0:
        return "it declares an empty image"
    if frame.width > MAX_PIXELS or frame.height > MAX_PIXELS:
        return "it declares %d by %d pixels, more than %d by %d" % (
            frame.width, frame.height, MAX_PIXELS, MAX_PIXELS)
    if frame.width != frame.height:
        return "it is %d by %d pixels, not square" % (frame.width, frame.height)
    return ""


def _said(error):
    if Image is not None and isinstance(error, Image.UnidentifiedImageError):
        return "its bytes are not an image the decoder reads"
    if "truncated" in str(error).lower():
        return "the file is cut off"
    return visible(str(error) or type(error).__name__)[:SHOWN_CHARACTERS]


def decode(frame):
    """(RGBA image, problem): a raster frame's pixels, decoded in full. A picture that is
    wholly transparent is refused: it would be an icon nobody can see."""
    missing = _pillow_missing() or frame_problem(frame)
    if missing:
        return None, missing
    try:
        image = _decode_dib(frame) if frame.form == "dib" else _decode_file(frame)
    except _DECODE_ERRORS as error:
        return None, "it cannot be decoded: %s" % _said(error)
    if isinstance(image, str):
        return None, image
    if image.size != (frame.width, frame.height):
        return None, "it decodes to %d by %d pixels, not the %d by %d its header says" % (
            image.size + (frame.width, frame.height))
    if image.getextrema()[3][1] == 0:
        return None, "it is wholly transparent"
    return image, ""


def _decode_file(frame):
    body = frame.body()
    if frame.form == "PNG":
        # verify() checks every chunk's checksum, which decoding alone passes over.
        with _open(body, "PNG") as image:
            image.verify()
    with _open(body, frame.form) as image:
        if image.mode in ("P", "PA") and image.palette is None:
            return "it is a palette image without its palette"
        image.seek(0)  # an animated GIF, WebP or PNG shows its first frame where it stands
        image.load()
        if frame.form == "JPEG":
            image = ImageOps.exif_transpose(image)
        return _rgba(image)


def _rgba(image):
    if image.mode in ("I", "I;16", "I;16B", "I;16L"):
        # 16-bit grey: Pillow's conversion would clip it, not scale it.
        image = image.point(lambda v: v * (1 / 256)).convert("L")
    return image.convert("RGBA")


def _decode_dib(frame):
    """An ICO or CUR bitmap frame: the colours through Pillow's BMP decoder, as a BMP file
    with the frame's header and half its height; then the transparency. A 32-bit frame
    carries its own alpha; otherwise, and where that alpha is all zero, the AND mask that
    follows the colours says which pixels are clear, when the frame's declared size covers
    it. Many favicon writers leave the mask out of that size; such a frame is read as its
    header says and shown without a mask, as browsers show it."""
    data, offset = frame.data, frame.start
    header = _dib_header(data, offset)
    stride = (frame.width * header["bits"] + 31) // 32 * 4
    colours_end = offset + header["palette"] + stride * frame.height
    if colours_end > len(data):
        return "its bitmap is cut off"
    info = bytearray(data[offset:offset + header["size"]])
    info[8:12] = frame.height.to_bytes(4, "little", signed=True)
    pixels = data[offset + header["size"]:colours_end]
    bmp = (b"BM" + (14 + len(info) + len(pixels)).to_bytes(4, "little") + b"\0\0\0\0" +
           (14 + header["palette"]).to_bytes(4, "little") + bytes(info) + pixels)
    with _open(bmp, "BMP") as image:
        image.load()
        picture = image.convert("RGBA")
    alpha = None
    if header["bits"] == 32:
        raw = data[colours_end - stride * frame.height:colours_end][3::4]
        if any(raw):
            alpha = Image.frombuffer("L", picture.size, raw, "raw", "L", 0, -1)
    mask_stride = (frame.width + 31) // 32 * 4
    mask_end = colours_end + mask_stride * frame.height
    if alpha is None and mask_end <= min(frame.end, len(data)):
        alpha = Image.frombuffer("1", picture.size, data[colours_end:mask_end], "raw",
                                 ("1;I", mask_stride, -1)).convert("L")
    if alpha is not None:
        picture.putalpha(alpha)
    return picture


# ---------------------------------------------------------------------------------------
# Image tools

TOOLS = {"rsvg-convert": "librsvg2-bin", "optipng": "optipng"}


def run_tool(name, *args, stdin=b""):
    """Runs one of TOOLS; returns (what it wrote, what it said when it failed, else "")."""
    program = shutil.which(name)
    if not program:
        return b"", "%s is not installed (Debian package %s; scripts/deps installs it)" % (
            name, TOOLS[name])
    try:
        done = subprocess.run([program, *args], input=stdin, capture_output=True, check=False,
                              timeout=RENDER_SECONDS)
    except subprocess.TimeoutExpired:
        return b"", "%s took longer than %d s" % (name, RENDER_SECONDS)
    except OSError as error:
        return b"", "%s could not be started: %s" % (name, _os_reason(error))
    if done.returncode != 0:
        said = (done.stderr or done.stdout).decode("utf-8", "replace").strip()
        return b"", "%s failed: %s" % (name, visible(said[:SHOWN_CHARACTERS]) or
                                        "exit status %d" % done.returncode)
    return done.stdout, ""


def render(svg, size):
    """(RGBA image, problem): an SVG drawn at `size` pixels. It is handed over on standard
    input, so that it can reach no file beside it. A drawing that fails, or that leaves
    every pixel clear, is a problem."""
    png, problem = run_tool("rsvg-convert", "--width", str(size), "--height", str(size),
                            "--format", "png", stdin=svg)
    if problem:
        return None, problem
    if not png.startswith(_PNG_SIGNATURE):
        return None, "rsvg-convert wrote no PNG"
    image, problem = decode(Frame(size, size, "PNG", png))
    if problem:
        return None, "drawn at %d pixels, %s" % (size, problem)
    return image, ""


def icon_png(image, work):
    """(bytes, problem): an RGBA image as the icon directory declares it, 8-bit RGBA and not
    interlaced, with no chunk but its pixels, shrunk losslessly so that the same picture
    gives the same bytes on every build; then decoded again, so that nothing but a whole,
    visible image of its size is ever built in."""
    buffer = io.BytesIO()
    image.save(buffer, "PNG", optimize=True)
    path = os.path.join(work, "icon.png")
    with open(path, "wb") as f:
        f.write(buffer.getvalue())
    _, problem = run_tool("optipng", "-quiet", "-strip", "all", "-o7", "-i0", "-nx", path)
    if problem:
        return b"", problem
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    size = image.size[0]
    again, problem = decode(Frame(size, size, "PNG", data))
    if problem:
        return b"", "the %d-pixel image made from it %s" % (size, problem)
    with _open(data, "PNG") as check:
        if (check.mode, check.info.get("interlace", 0)) != ("RGBA", 0) or again.tobytes() != \
                image.tobytes():
            return b"", "the %d-pixel image made from it is not the picture as 8-bit RGBA" % size
    return data, ""


# ---------------------------------------------------------------------------------------
# Icon candidates and the choice


@dataclass
class Candidate:
    """One picture an icon entry or setting offers."""
    label: str
    any_purpose: bool
    source: str
    frame: Frame

    @property
    def width(self):
        return None if self.frame.form == "svg" else self.frame.width


def candidates_of(data, label, any_purpose, source, read=None):
    """(candidates, notes, problem): what one file's bytes offer. An ICO offers each of its
    usable frames; any other file one picture. Only square images count, and none larger
    than MAX_PIXELS is ever decoded. `read` is what frames_of() already gave for `data`."""
    frames, notes, problem = read or frames_of(data)
    notes = list(notes)
    if problem:
        return [], notes, problem
    found = []
    for frame in frames:
        why = frame_problem(frame)
        if why:
            notes.append("%s %s" % (frame.where, why) if frame.where else why)
            continue
        found.append(Candidate("%s, %s" % (label, frame.where) if frame.where else label,
                               any_purpose, source, frame))
    if not found:
        return [], notes, "; ".join(notes)
    return found, notes, ""


def choose(pool, size):
    """The image for one icon size, and how it is made from it: an image of exactly that
    size as it is; else an SVG rendered; else the smallest larger image scaled down; else
    the largest scaled up. Ties go to the one listed first."""
    rasters = [c for c in pool if c.width is not None]
    exact = [c for c in rasters if c.width == size]
    if exact:
        return exact[0], "exact"
    svgs = [c for c in pool if c.width is None]
    if svgs:
        return svgs[0], "render"
    larger = [c for c in rasters if c.width > size]
    if larger:
        return min(larger, key=lambda c: c.width), "down"
    return max(rasters, key=lambda c: c.width), "up"


def picture(candidate, size, how, decoded):
    """(RGBA image of `size` pixels, problem) from a candidate; `decoded` keeps each
    raster's pixels, so that no frame is decoded twice."""
    if how == "render":
        return render(candidate.frame.data, size)
    # Entries that name one file share its bytes, and so its decoded pixels.
    key = (id(candidate.frame.data), candidate.frame.start, candidate.frame.end)
    if key not in decoded:
        decoded[key] = decode(candidate.frame)
    image, problem = decoded[key]
    if problem:
        return None, problem
    if image.size != (size, size):
        image = image.resize((size, size), Image.LANCZOS)
    return image, ""


def make_icons(pool, out, work):
    """Writes icon-SIZE.png for each size into `out`; returns (lines, warnings, problem),
    the lines telling per size which file it came from and how. A candidate that cannot be
    decoded or drawn is skipped with its reason and the choice made again without it."""
    lines = []
    warnings = []
    decoded = {}
    pool = list(pool)
    for size in ICON_SIZES:
        while True:
            if not pool:
                return lines, warnings, "no icon is left that can be used (%s)" % "; ".join(
                    warnings)
            chosen, how = choose(pool, size)
            image, problem = picture(chosen, size, how, decoded)
            if not problem:
                data, problem = icon_png(image, work)
            if not problem:
                break
            warnings.append("%s is skipped: %s" % (chosen.label, problem))
            pool.remove(chosen)
        with open(os.path.join(out, "icon-%d.png" % size), "wb") as f:
            f.write(data)
        what = chosen.label
        if how == "render":
            lines.append("%d: %s, rendered" % (size, what))
            continue
        said = {"exact": "%d pixels, as it is", "down": "%d pixels, scaled down",
                "up": "%d pixels, scaled up"}[how] % chosen.width
        lines.append("%d: %s, %s" % (size, what, said))
        if how == "up":
            warnings.append(
                "The %d-pixel icon is scaled up from the %d-pixel %s and will look soft; "
                "list a larger image or an SVG, or set BRINDLEMOOR_ICON." % (
                    size, chosen.width, what))
    return lines, warnings, ""


# ---------------------------------------------------------------------------------------
# The web app manifest

def json_string(obj, member, where):
    """A string member, "" when absent, or a problem when it is there but no string."""
    if member not in obj:
        return "", ""
    value = obj[member]
    if not isinstance(value, str):
        return "", "%s: \"%s\" must be a string, not %s" % (where, member, _json_type(value))
    return value, ""


def _json_type(value):
    for kind, name in ((bool, "a boolean"), (int, "a number"), (float, "a number"),
                       (list, "an array"), (dict, "an object"), (type(None), "null")):
        if isinstance(value, kind):
            return name
    return "a string"


def parse_manifest(raw):
    """(manifest dict, why not) from a manifest's bytes, the reason reading "not a JSON
    object...". A UTF-8 byte-order mark is skipped, as browsers skip it; nesting too deep
    for the parser is a refusal like any other."""
    try:
        manifest = json.loads(raw.decode("utf-8-sig"))
    except (UnicodeDecodeError, ValueError, RecursionError) as error:
        reason = "it is nested too deeply" if isinstance(error, RecursionError) else _said(error)
        return None, "not a JSON object: %s" % reason
    if not isinstance(manifest, dict):
        return None, "not a JSON object but %s" % _json_type(manifest)
    return manifest, ""


def read_manifest(path):
    """The manifest file as a dict, or a problem."""
    raw, problem = read_file(path, MANIFEST_LIMIT)
    if problem:
        return None, "BRINDLEMOOR_MANIFEST is %s: %s" % (shown(path), problem)
    manifest, why = parse_manifest(raw)
    if why:
        return None, "BRINDLEMOOR_MANIFEST is %s, which is %s" % (shown(path), why)
    return manifest, ""


def join_address(base, reference):
    """(address, problem): `reference` resolved against `base` as a browser resolves it;
    urllib's ValueError on a broken host or port is a problem, not an exception."""
    try:
        address = urllib.parse.urljoin(base, reference)
        parts = urllib.parse.urlsplit(address)
        parts.port  # raises on a port that is no number
    except ValueError as error:
        return "", "%s cannot be resolved against %s: %s" % (shown(reference), shown(base),
                                                              _said(error))
    return address, ""


def resolve_start(start, manifest_url, where):
    """start_url as a browser resolves it against the manifest's own address; returns
    (address, problem)."""
    if re.match(r"[A-Za-z][A-Za-z0-9+.-]*:", start):
        address = start
    elif manifest_url:
        address, problem = join_address(manifest_url, start)
        if problem:
            return "", "%s: %s" % (where, problem)
    else:
        return "", ("%s is %s, which is relative, and a relative start_url is resolved "
                    "against the address the manifest is served from: set "
                    "BRINDLEMOOR_MANIFEST_URL to it (for example "
                    "https://app.example/manifest.webmanifest), or set BRINDLEMOOR_APP_URL"
                    % (where, shown(start)))
    problem = address_problem(address)
    escaped = browser_escaped(address)
    if problem and escaped != address and "\\" not in address and not address_problem(escaped):
        # A browser's URL parser escapes a blank or a non-ASCII letter in start_url, and
        # opens that address; so does the launcher.
        address, problem = escaped, ""
    if problem:
        shown_as = shown(start) if address == start else "%s, resolved to %s," % (
            shown(start), shown(address))
        return "", "%s is %s which is not %s: %s" % (where, shown_as, ADDRESS_RULE, problem)
    if manifest_url and origin(address) != origin(manifest_url):
        return "", ("%s is %s, on another site than the manifest (%s); a browser would "
                    "not use it, so set BRINDLEMOOR_APP_URL to the address to open"
                    % (where, shown(address), shown(manifest_url)))
    return address, ""


def icon_source(src, manifest_file, manifest_url):
    """What an icon's src names: a local file's path, or a DataItem for a data: image, or
    ("", why it names neither). With the manifest's address known, src is resolved against
    it and a same-site address is read from the path it has relative to the manifest's
    folder; without it, src is a path relative to the manifest file (a leading "/" meaning
    the manifest's folder)."""
    if is_data_url(src):
        item, problem = parse_data_url(src, ICON_LIMIT)
        return (item, "") if item else ("", "its data: address cannot be read: %s" % problem)
    folder = os.path.dirname(manifest_file)
    scheme = re.match(r"([A-Za-z][A-Za-z0-9+.-]*):", src)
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
            return "", "%s is not an https address" % shown(src)
        if where != origin(manifest_url):
            return "", ("it is on another site (%s); scripts/import-site fetches such icons"
                        % shown(address))
        path = urllib.parse.unquote(parts.path)
        base = posixpath.dirname(_split_address(manifest_url)[1])
        relative = posixpath.relpath(path, base or "/")
    else:
        if scheme or src.startswith("//"):
            return "", ("it is an address (%s); only files beside the manifest are read unless "
                        "BRINDLEMOOR_MANIFEST_URL says where the manifest is served from"
                        % shown(src))
        relative = urllib.parse.unquote(re.split(r"[?#]", src)[0]).lstrip("/")
    return os.path.normpath(os.path.join(folder, *relative.split("/"))), ""


def source_bytes(source):
    """(bytes, label, problem) of an icon source: a DataItem's own bytes, or a local file
    read within the icon bound."""
    if isinstance(source, DataItem):
        return source.data, source.label(), ""
    data, problem = read_file(source, ICON_LIMIT)
    return data, source, problem


def manifest_icons(manifest, manifest_file, manifest_url):
    """The candidates of every usable icon entry, and a warning for each one skipped. Each
    distinct file is read and looked at once, however many entries name it."""
    icons = manifest.get("icons", [])
    if not isinstance(icons, list):
        return [], ["%s: \"icons\" is %s, not an array; no icon is taken from it" % (
            manifest_file, _json_type(icons))]
    found = []
    warnings = []
    if len(icons) > MAX_ICONS:
        warnings.append("%s lists %d icons; only the first %d are looked at" % (
            manifest_file, len(icons), MAX_ICONS))
        icons = icons[:MAX_ICONS]
    seen = {}
    for i, entry in enumerate(icons):
        where = "icons[%d] of %s" % (i, manifest_file)
        if not isinstance(entry, dict):
            warnings.append("%s is %s, not an object; skipped" % (where, _json_type(entry)))
            continue
        src = entry.get("src")
        if not isinstance(src, str) or not src:
            warnings.append("%s has no \"src\"; skipped" % where)
            continue
        purpose = entry.get("purpose", "any")
        tokens = purpose.lower().split() if isinstance(purpose, str) else []
        # "any" is the icon for ordinary display; "maskable" ones carry padding for a
        # mask, "monochrome" ones only a shape.
        any_purpose = not tokens or "any" in tokens
        source, why = icon_source(src, manifest_file, manifest_url)
        if not why:
            key = source.label() if isinstance(source, DataItem) else source
            if key not in seen:
                data, label, why = source_bytes(source)
                seen[key] = data, label, why, None if why else frames_of(data)
            data, label, why, read = seen[key]
        if not why:
            offered, notes, why = candidates_of(data, "%s (%s)" % (where, shown(src)),
                                                any_purpose, label, read)
            if why:
                why = "%s: %s" % (label, why)
        if why:
            warnings.append("%s (%s) is skipped: %s" % (where, shown(src), why))
            continue
        found.extend(offered)
        for note in notes:
            warnings.append("%s (%s): %s is skipped" % (where, shown(src), note))
    return found, warnings


# ---------------------------------------------------------------------------------------
# The whole brand

def pick(settings, variable, from_manifest, default, field, manifest_file):
    """(value, where it came from): the setting as given, the manifest's, the default."""
    if settings.get(variable):
        return settings[variable], variable
    if from_manifest:
        return from_manifest, "\"%s\" of %s" % (field, manifest_file)
    return default, "the default"


def _file_candidates(path, label):
    """(candidates, notes, problem) of one local image file."""
    data, problem = read_file(path, ICON_LIMIT)
    if problem:
        return [], [], problem
    offered, notes, problem = candidates_of(data, label, True, path)
    return offered, notes, "%s: %s" % (path, problem) if problem else ""


def icon_setting(path):
    """(candidates, notes, problem) that BRINDLEMOOR_ICON gives: a folder of
    icon-16/32/48/256.png, or one image file of any kind the kit reads. Any fault in what
    the user named is a refusal; an ICO frame passed over is a note, never silent."""
    label = "BRINDLEMOOR_ICON"
    if os.path.isdir(path):
        pool = []
        for size in ICON_SIZES:
            member = os.path.join(path, "icon-%d.png" % size)
            if not os.path.isfile(member):
                return [], [], "%s is %s, a folder in which there is no file %s" % (
                    label, shown(path), member)
            offered, _, why = _file_candidates(member, member)
            if why:
                return [], [], "%s is %s, a folder in which %s" % (label, shown(path), why)
            pool.extend(offered)
        return pool, [], ""
    offered, notes, why = _file_candidates(path, "%s (%s)" % (label, path))
    if why:
        return [], notes, ("%s is %s, which is neither a folder holding icon-16.png, "
                           "icon-32.png, icon-48.png and icon-256.png nor a usable image: %s" % (
                               label, shown(path), why))
    return offered, ["%s (%s): %s is skipped" % (label, path, note) for note in notes], ""


def make_brand(settings, source_dir, work):
    """Every value of the brand, the lines to show, the warnings, the files it was read
    from; or a problem. `settings` maps each BRINDLEMOOR_* name to its text ("" = unset)."""
    status = []
    warnings = []
    inputs = []
    manifest = {}
    manifest_file = ""
    if settings.get("BRINDLEMOOR_MANIFEST"):
        manifest_file = os.path.abspath(settings["BRINDLEMOOR_MANIFEST"])
        inputs.append(manifest_file)
        manifest, problem = read_manifest(manifest_file)
        if problem:
            return None, problem
    manifest_url = settings.get("BRINDLEMOOR_MANIFEST_URL", "")
    if manifest_url:
        problem = address_problem(manifest_url)
        if problem:
            return None, "BRINDLEMOOR_MANIFEST_URL is %s, which is not %s: %s." % (
                shown(manifest_url), ADDRESS_RULE, problem)

    texts = {}
    for member in ("name", "short_name", "start_url"):
        texts[member], problem = json_string(manifest, member, manifest_file)
        if problem:
            return None, problem + "."
        texts[member] = texts[member].strip()

    # The address: BRINDLEMOOR_APP_URL wins; then start_url, resolved as a browser does.
    url, url_from = settings.get("BRINDLEMOOR_APP_URL", ""), "BRINDLEMOOR_APP_URL"
    if not url and texts["start_url"]:
        url_from = "\"start_url\" of %s" % manifest_file
        url, problem = resolve_start(texts["start_url"], manifest_url, url_from)
        if problem:
            return None, problem + "."
        if manifest_url and url != texts["start_url"]:
            url_from += ", resolved against BRINDLEMOOR_MANIFEST_URL"
    elif not url and manifest_file:
        return None, ("%s has no start_url, so the address to open is unknown: set "
                      "BRINDLEMOOR_APP_URL" % manifest_file + ".")
    elif not url:
        url, url_from = DEFAULTS["BRINDLEMOOR_APP_URL"], "the default"
    problem = address_problem(url)
    if problem:
        return None, "%s is %s, which is not %s: %s." % (url_from, shown(url), ADDRESS_RULE,
                                                         problem)

    # The one-word name: BRINDLEMOOR_NAME, else folded from the manifest's short_name or
    # name, else from BRINDLEMOOR_DISPLAY_NAME, so that a brand never silently keeps the
    # default's folder and file names.
    word_field = "short_name" if texts["short_name"] else "name"
    word_text, word_from = texts[word_field], "\"%s\" of %s" % (word_field, manifest_file)
    if not word_text and settings.get("BRINDLEMOOR_DISPLAY_NAME"):
        word_text, word_from = settings["BRINDLEMOOR_DISPLAY_NAME"], "BRINDLEMOOR_DISPLAY_NAME"
    word = ""
    if word_text and not settings.get("BRINDLEMOOR_NAME"):
        word = fold_word(word_text)
        if not word:
            return None, ("%s is %s, which holds no Latin letter or digit to make the "
                          "one-word name of; set BRINDLEMOOR_NAME." % (word_from,
                                                                         shown(word_text)))
    if word and word_from == "BRINDLEMOOR_DISPLAY_NAME":
        name, name_from = word, "BRINDLEMOOR_DISPLAY_NAME, folded"
    else:
        name, name_from = pick(settings, "BRINDLEMOOR_NAME", word, DEFAULTS["BRINDLEMOOR_NAME"],
                               word_field + (" (or name)" if word_field == "short_name" else ""),
                               manifest_file)
    display, display_from = pick(settings, "BRINDLEMOOR_DISPLAY_NAME", texts["name"],
                                 DEFAULTS["BRINDLEMOOR_DISPLAY_NAME"], "name", manifest_file)
    if (display_from.startswith("\"name\"") and text_problem(display) and texts["short_name"]
            and not text_problem(texts["short_name"])):
        # Where a name is too long to show, browsers show short_name; so does the launcher.
        warnings.append("\"name\" of %s is not %s; its \"short_name\" %s is the display "
                        "name (set BRINDLEMOOR_DISPLAY_NAME to choose another)" % (
                            manifest_file, TEXT_RULE, shown(texts["short_name"])))
        display, display_from = texts["short_name"], "\"short_name\" of %s" % manifest_file
    publisher, publisher_from = pick(settings, "BRINDLEMOOR_PUBLISHER", "", display, "",
                                     manifest_file)
    version, version_from = pick(settings, "BRINDLEMOOR_VERSION", "",
                                 DEFAULTS["BRINDLEMOOR_VERSION"], "", manifest_file)
    desktop, desktop_from = pick(settings, "BRINDLEMOOR_DESKTOP_SHORTCUT", "", "OFF", "",
                                 manifest_file)
    startup, startup_from = pick(settings, "BRINDLEMOOR_START_AT_LOGIN", "", "OFF", "",
                                 manifest_file)
    for value, where, rule in ((name, name_from, name_problem),
                               (display, display_from, text_problem),
                               (publisher, publisher_from, text_problem),
                               (version, version_from, version_problem),
                               (desktop, desktop_from, switch_problem),
                               (startup, startup_from, switch_problem)):
        broken = rule(value)
        if broken:
            hint = ""
            if where.startswith('"') and rule is text_problem:
                hint = (" Set BRINDLEMOOR_DISPLAY_NAME (and BRINDLEMOOR_PUBLISHER) to the name "
                        "to show, or edit %s." % manifest_file)
            return None, "%s is %s, which is not %s.%s" % (where, shown(value), broken, hint)

    # The icons: BRINDLEMOOR_ICON, else the manifest's, else the committed artwork.
    icon = settings.get("BRINDLEMOOR_ICON", "")
    if icon:
        icon = os.path.abspath(icon)
        pool, notes, problem = icon_setting(icon)
        warnings.extend(notes)
        if problem:
            return None, problem + "."
        inputs.append(icon)
    elif manifest_file:
        pool, skipped = manifest_icons(manifest, manifest_file, manifest_url)
        warnings.extend(skipped)
        preferred = [c for c in pool if c.any_purpose]
        pool = preferred or pool
        if not pool:
            return None, _no_icon(manifest_file, source_dir, "")
    else:
        pool, _, problem = icon_setting(os.path.join(source_dir, "resources"))
        if problem:
            return None, problem + "."
    inputs.extend(sorted({c.source for c in pool if os.path.isabs(c.source)} - set(inputs)))
    icons = os.path.join(work, "icons")
    os.makedirs(icons)
    lines, skipped, problem = make_icons(pool, icons, work)
    warnings.extend(skipped)
    if problem:
        if manifest_file and not icon:
            return None, _no_icon(manifest_file, source_dir, problem)
        return None, "%s: %s." % ("BRINDLEMOOR_ICON" if icon else "the default icon", problem)

    parts = version.split(".")
    values = {
        "brandUrl": url,
        "brandUrlC": c_literal(url),
        "brandName": name,
        "brandDisplayName": display,
        "brandPublisher": publisher,
        "brandVersion": version,
        "brandVersionMajor": parts[0],
        "brandVersionMinor": parts[1],
        "brandVersionPatch": parts[2],
        "brandVersionTweak": parts[3],
        "brandShortVersion": ".".join(parts[:3]),
        "brandShortcutName": shortcut_name(display, name),
        "brandUrlXml": xml_text(url),
        "brandDesktopShortcut": switch_value(desktop),
        "brandStartAtLogin": switch_value(startup),
        "rcDisplayName": rc_string(display),
        "rcPublisher": rc_string(publisher),
    }
    downgrade = ("A newer version of %s is already installed; remove it first to install this "
                 "older one." % formatted_text(display))
    codepage = package_codepage([display, publisher, values["brandShortcutName"], downgrade])
    values["packageCodepage"] = str(codepage)
    values["packageCodepages"] = "%s and %d" % (
        ", ".join(str(c) for c in PACKAGE_CODEPAGES[:-1]), PACKAGE_CODEPAGES[-1])
    package_text = {"Codepage": codepage, "ProductName": display, "Manufacturer": publisher,
                    "ShortcutName": values["brandShortcutName"], "DowngradeMessage": downgrade,
                    "Version": version}
    status.append("Brand: %s (%s.exe) %s by %s" % (display, name, version, publisher))
    status.append("  address %s (from %s)" % (url, url_from))
    status.append("  shortcut \"%s.lnk\"" % values["brandShortcutName"])
    status.append("  packages: desktop shortcut %s (BRINDLEMOOR_DESKTOP_SHORTCUT), start at "
                  "sign-in %s (BRINDLEMOOR_START_AT_LOGIN) unless the msiexec command line "
                  "or an earlier install says otherwise" % (
                      "on" if values["brandDesktopShortcut"] == "1" else "off",
                      "on" if values["brandStartAtLogin"] == "1" else "off"))
    status.extend("  icon " + line for line in lines)
    if codepage:
        status.append("  packages in code page %d" % codepage)
    return {"values": values, "package": package_text, "status": status, "warnings": warnings,
            "inputs": inputs}, ""


def _no_icon(manifest_file, source_dir, why):
    return ("%s has no usable icon (a square %s image)%s. Set BRINDLEMOOR_ICON to a folder, "
            "an image or an SVG; BRINDLEMOOR_ICON=%s keeps the default icon." % (
                manifest_file, KINDS, ": " + why if why else "",
                os.path.join(source_dir, "resources")))


# ---------------------------------------------------------------------------------------
# As CMake runs it

def cmake_quoted(text):
    """`text` as a CMake bracket argument, which takes everything in it literally."""
    fence = "="
    while "]" + fence + "]" in text:
        fence += "="
    return "[%s[%s]%s]" % (fence, text, fence)


def write_cmake(brand, out):
    lines = ["# Written by cmake/brand.py at configure time; edit the settings instead."]
    for key, value in brand["values"].items():
        lines.append("set(%s %s)" % (key, cmake_quoted(value)))
    # A path that is not UTF-8 cannot be named to CMake; such a file is still read, it only
    # does not make CMake configure again when it changes.
    for path in [p for p in brand["inputs"] + [os.path.abspath(__file__)] if encodable(p)]:
        lines.append("set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS %s)" %
                     cmake_quoted(path))
    with open(os.path.join(out, "brand.cmake"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    # The packages' text, for packaging/package.py.
    with open(os.path.join(out, "package.json"), "w", encoding="utf-8") as f:
        json.dump(brand["package"], f, ensure_ascii=False, indent=2, sort_keys=True)
        f.write("\n")


def say(text, stream):
    """One message to a terminal or to CMake: every code point a name may not hold shown as
    U+XXXX, so that no escape sequence, override or broken surrogate is ever written."""
    print("\n".join(visible(line) for line in text.split("\n")), file=stream)


USAGE = "usage: brand.py SOURCE_DIR OUT_DIR [BRINDLEMOOR_SETTING=HEX...]"


def main(argv):
    """brand.py SOURCE_DIR OUT_DIR NAME=HEX...: each setting's UTF-8 text in hexadecimal,
    so that no quote, semicolon or backslash in it is ever read by anything on the way."""
    if len(argv) < 3:
        say(USAGE, sys.stderr)
        return 2
    source_dir, out = argv[1], argv[2]
    settings = {}
    for arg in argv[3:]:
        key, equals, hexed = arg.partition("=")
        try:
            settings[key] = bytes.fromhex(hexed).decode("utf-8")
        except (ValueError, UnicodeDecodeError):
            say("%s is not UTF-8 text." % shown(key), sys.stderr)
            return 1
        if not equals or not key.startswith("BRINDLEMOOR_"):
            say("%s is no BRINDLEMOOR_ setting. %s" % (shown(arg), USAGE), sys.stderr)
            return 2
    parent = os.path.dirname(os.path.abspath(out))
    try:
        os.makedirs(os.path.dirname(parent), exist_ok=True)
        work = tempfile.mkdtemp(prefix="brand-", dir=os.path.dirname(parent))
    except OSError as error:
        say("No work folder can be made beside %s: %s" % (shown(parent), _os_reason(error)),
            sys.stderr)
        return 1
    # The work folder goes on every way out; only a brand that passed every rule reaches
    # the build folder, and then whole.
    try:
        brand, problem = make_brand(settings, source_dir, work)
        for warning in (brand or {}).get("warnings", []):
            say("warning: " + warning, sys.stderr)
        if problem:
            say(problem, sys.stderr)
            return 1
        write_cmake(brand, work)
        for name in os.listdir(work):
            if name not in ("icons", "brand.cmake", "package.json"):
                path = os.path.join(work, name)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        os.makedirs(parent, exist_ok=True)
        shutil.rmtree(out, ignore_errors=True)
        os.replace(work, out)
    except OSError as error:
        say("The brand cannot be written to %s: %s" % (shown(out), _os_reason(error)),
            sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    say("\n".join(brand["status"]), sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
