#!/usr/bin/env python3
"""The launcher's brand, worked out at configure time from the BRINDLEMOOR_* settings and,
when one is named, a web app manifest: the address, the names, the version and the four
icon images. Every rule a brand must pass lives here, once; CMake runs this file and
includes what it writes, and tests/brand_test.py holds each rule against its table.

Standard library only, so that it runs wherever CMake finds a Python 3. The image tools it
calls (rsvg-convert, optipng, pngcrush, icotool, dwebp) are Debian's, installed by
scripts/deps, and are asked for only when an icon needs them.

Every rule returns its verdict as a value: an empty text when the value passes, otherwise
why it does not, so that a refusal can name where the value came from, the value and the
rule."""

import json
import os
import posixpath
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unicodedata
import urllib.parse
import zlib

ICON_SIZES = (16, 32, 48, 256)
# A small file can declare an image of gigabytes; nothing is decoded beyond this.
MAX_PIXELS = 4096
MAX_ADDRESS = 2048

DEFAULTS = {
    "BRINDLEMOOR_APP_URL": "https://brindlemoor.example/",
    "BRINDLEMOOR_NAME": "Brindlemoor",
    "BRINDLEMOOR_DISPLAY_NAME": "Brindle Moor",
    "BRINDLEMOOR_VERSION": "1.0.0.0",
}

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
    if c.isprintable() and c != " ":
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
            return "its host \"%s\" is not ASCII and has no xn-- form" % host
        return "its host \"%s\" is not ASCII; write it as \"%s\"" % (host, ascii_form)
    if not re.fullmatch(r"[A-Za-z0-9.-]+", host):
        return "its host \"%s\" holds more than letters, digits, dots and hyphens" % host
    if colon and (not re.fullmatch(r"[1-9][0-9]{0,4}", port) or int(port) > 65535):
        return "its port \"%s\" is not a number from 1 to 65535" % port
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
    if not url.startswith("https://"):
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
        return "a browser would send it as \"%s\"" % escaped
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
TEXT_RULE = ("1 to 64 characters of text, without control characters and without white space "
             "at either end")
VERSION_RULE = ("four numbers a.b.c.d without leading zeros, a and b at most 255, c and d at "
                "most 65535")
_RESERVED = re.compile(r"(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])", re.IGNORECASE)


def name_problem(value):
    if (len(value) > 64 or not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9_-]*", value)
            or _RESERVED.fullmatch(value)):
        return NAME_RULE
    return ""


def _is_control(c):
    return unicodedata.category(c) == "Cc" or c in "\u2028\u2029"


def text_problem(value):
    """Display name and publisher: the shell shows them and the version block and the
    packages carry them as written, so any printable text will do. No file name is made
    from them except the shortcut's, which shortcut_name() makes safe."""
    if not 1 <= len(value) <= 64 or any(_is_control(c) for c in value):
        return TEXT_RULE
    if value != value.strip():
        return TEXT_RULE
    return ""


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
    name = "".join("_" if c in _NOT_IN_FILE_NAMES or _is_control(c) else c
                   for c in display_name)
    name = name.rstrip(". ").lstrip(" ")
    if _RESERVED.fullmatch(name.split(".")[0] if name else ""):
        name += "_"
    return name or fallback


def rc_string(text):
    """Text as the inside of a resource-script string: a quote is doubled, and a backslash
    starts an escape, so it is written twice."""
    return text.replace("\\", "\\\\").replace('"', '""')


def formatted_text(text):
    """Text for a Windows Installer field of the Formatted type (the downgrade message),
    where brackets and braces name properties: each is written as [\\X]."""
    return "".join("[\\%s]" % c if c in "[]{}" else c for c in text)


# The Windows code pages a package's text may be stored in, in the order they are tried.
PACKAGE_CODEPAGES = (1252, 1250, 1251, 1253, 1254, 1257, 932, 936, 949, 950)


def package_codepage(texts):
    """The first code page that holds every one of `texts`, or 0 when none does."""
    for codepage in PACKAGE_CODEPAGES:
        try:
            for text in texts:
                text.encode("cp%d" % codepage)
        except UnicodeEncodeError:
            continue
        return codepage
    return 0


# ---------------------------------------------------------------------------------------
# Images: the kind by the bytes, the size by the header, a PNG checked chunk by chunk

_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def _svg_root(head):
    """Whether the first element of an XML text is <svg>: an SVG file, not a page that
    holds one."""
    head = head.lstrip(b"\xef\xbb\xbf")
    while True:
        head = head.lstrip(b" \t\r\n")
        for start, end in ((b"<?", b"?>"), (b"<!--", b"-->"), (b"<!", b">")):
            if head.startswith(start):
                cut = head.find(end)
                if cut < 0:
                    return False
                head = head[cut + len(end):]
                break
        else:
            return re.match(rb"<svg[\s>]", head) is not None


def image_kind(data):
    """"png", "ico", "webp", "svg" or "", by the file's first bytes alone."""
    if data.startswith(_PNG_SIGNATURE):
        return "png"
    if data[:4] == b"\0\0\1\0" and len(data) >= 6 and struct.unpack("<H", data[4:6])[0] > 0:
        return "ico"
    if data[:4] == b"RIFF" and data[8:12] == b"WEBP":
        return "webp"
    if _svg_root(data[:65536]):
        return "svg"
    return ""


def png_header(data):
    """(width, height, depth, colour type, interlace) from a PNG's IHDR, or None."""
    if len(data) < 33 or not data.startswith(_PNG_SIGNATURE) or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">IIBBxxB", data[16:29])


def png_problem(data):
    """Why `data` is not a whole, sound PNG file, or "". Every chunk's checksum is checked
    and the image data inflated to exactly the size the header gives, so a cut or damaged
    file is caught before anything relies on it."""
    header = png_header(data)
    if header is None:
        return "it is not a PNG file"
    width, height, depth, colour, interlace = header
    if width == 0 or height == 0:
        return "it declares an empty image"
    if width > MAX_PIXELS or height > MAX_PIXELS:
        return "it declares %d by %d pixels, more than %d by %d" % (width, height, MAX_PIXELS,
                                                                   MAX_PIXELS)
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
    if channels is None or depth not in (1, 2, 4, 8, 16):
        return "its header is broken"
    at = 8
    idat = []
    ended = False
    while at + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        crc = data[at + 8 + length:at + 12 + length]
        if len(body) != length or len(crc) != 4:
            return "it is cut off"
        if zlib.crc32(kind + body) != struct.unpack(">I", crc)[0]:
            return "its %s chunk is damaged" % kind.decode("latin-1")
        if kind == b"IDAT":
            idat.append(body)
        at += 12 + length
        if kind == b"IEND":
            ended = True
            break
    if not ended:
        return "it is cut off"
    bits = width * channels * depth
    row = (bits + 7) // 8 + 1
    if interlace:
        want = 0
        for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4),
                               (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)):
            w = (width - x0 + dx - 1) // dx
            h = (height - y0 + dy - 1) // dy
            if w and h:
                want += h * ((w * channels * depth + 7) // 8 + 1)
    else:
        want = row * height
    inflater = zlib.decompressobj()
    try:
        pixels = inflater.decompress(b"".join(idat), want + 1)
    except zlib.error:
        return "its image data is damaged"
    if len(pixels) != want:
        return "its image data is %s" % ("cut off" if len(pixels) < want else "too long")
    return ""


def webp_size(data):
    """(width, height) from a WebP file's first chunk, or None."""
    chunk = data[12:16]
    if chunk == b"VP8 " and len(data) >= 30 and data[23:26] == b"\x9d\x01\x2a":
        w, h = struct.unpack("<HH", data[26:30])
        return w & 0x3FFF, h & 0x3FFF
    if chunk == b"VP8L" and len(data) >= 25 and data[20] == 0x2F:
        bits = int.from_bytes(data[21:25], "little")
        return (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1
    if chunk == b"VP8X" and len(data) >= 30:
        return (int.from_bytes(data[24:27], "little") + 1,
                int.from_bytes(data[27:30], "little") + 1)
    return None


def ico_frames(data):
    """The frames of an ICO file as (offset, length, width, height, is_png), or a problem.
    A frame's real size comes from its own header (the PNG's IHDR, the bitmap's
    BITMAPINFOHEADER), never from the directory, whose bytes say 0 for 256 and may lie."""
    count = struct.unpack("<H", data[4:6])[0]
    if len(data) < 6 + 16 * count:
        return None, "its directory is cut off"
    frames = []
    for i in range(count):
        length, offset = struct.unpack("<II", data[6 + 16 * i + 8:6 + 16 * i + 16])
        body = data[offset:offset + length]
        if len(body) != length or length < 40:
            return None, "frame %d lies outside the file" % (i + 1)
        if body.startswith(b"\x89PNG\r\n\x1a\n"):
            header = png_header(body)
            if header is None:
                return None, "frame %d is a broken PNG" % (i + 1)
            frames.append((offset, length, header[0], header[1], True))
        else:
            size, width, height = struct.unpack("<Iii", body[:12])
            if size < 40:
                return None, "frame %d is neither a PNG nor a bitmap" % (i + 1)
            frames.append((offset, length, width, abs(height) // 2, False))
    return frames, ""


# ---------------------------------------------------------------------------------------
# Image tools

TOOLS = {"rsvg-convert": "librsvg2-bin", "optipng": "optipng", "pngcrush": "pngcrush",
         "icotool": "icoutils", "dwebp": "webp"}


def run_tool(name, *args):
    """Runs one of TOOLS; returns what it said when it failed, else ""."""
    program = shutil.which(name)
    if not program:
        return "%s is not installed (Debian package %s; scripts/deps installs it)" % (
            name, TOOLS[name])
    done = subprocess.run([program, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          check=False)
    if done.returncode != 0:
        said = (done.stderr or done.stdout).decode("utf-8", "replace").strip()
        return "%s failed: %s" % (name, said or "exit status %d" % done.returncode)
    return ""


def render(svg, size, out):
    """Renders an SVG at `size` pixels into the icon form: 8-bit RGBA, not interlaced,
    shrunk losslessly, so that the same SVG gives the same bytes on every build.
    rsvg-convert writes an opaque picture as RGB; pngcrush then adds the alpha channel."""
    problem = run_tool("rsvg-convert", "--width", str(size), "--height", str(size),
                       "--format", "png", "--output", out, svg)
    if problem:
        return problem
    with open(out, "rb") as f:
        header = png_header(f.read(33))
    if header is None:
        return "rsvg-convert wrote no PNG"
    if header[3] != 6:
        problem = run_tool("pngcrush", "-q", "-c", "6", "-noreduce", out, out + ".rgba")
        if problem:
            return problem
        os.replace(out + ".rgba", out)
    return run_tool("optipng", "-quiet", "-strip", "all", "-o7", "-i0", "-nx", out)


def scale(png, width, size, out):
    """A PNG of `width` pixels at `size`: an SVG that shows just the image, rendered at the
    new size, leaves the filtering to librsvg. It also turns any PNG (palette, grey, 16
    bits, interlaced) into the icon form."""
    work = tempfile.mkdtemp(prefix="scale-", dir=os.path.dirname(out))
    # librsvg loads only images that lie beside the SVG or below it.
    shutil.copyfile(png, os.path.join(work, "source.png"))
    frame = os.path.join(work, "frame.svg")
    with open(frame, "w", encoding="ascii") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" '
                'xmlns:xlink="http://www.w3.org/1999/xlink" width="%d" height="%d" '
                'viewBox="0 0 %d %d"><image width="%d" height="%d" '
                'xlink:href="source.png"/></svg>\n' % ((width,) * 6))
    problem = render(frame, size, out)
    shutil.rmtree(work)
    return problem


def icon_form(png):
    """Whether a PNG file is already what the icon directory declares."""
    with open(png, "rb") as f:
        header = png_header(f.read(33))
    return header is not None and header[2:] == (8, 6, 0)


# ---------------------------------------------------------------------------------------
# Icon candidates and the choice

def candidates_of_file(path, label, any_purpose, work):
    """The images one file offers, as dicts, and why it offers none ("" when it does).
    An ICO offers each of its frames; a WebP is decoded to a PNG first. Only square
    images count, and none larger than MAX_PIXELS is decoded."""
    if not os.path.isfile(path):
        return [], "there is no file %s" % path
    with open(path, "rb") as f:
        data = f.read()
    kind = image_kind(data)
    base = {"label": label, "any": any_purpose, "source": path}
    if kind == "svg":
        return [dict(base, kind="svg", file=path, width=None)], ""
    if kind == "png":
        problem = png_problem(data)
        if problem:
            return [], "%s: %s" % (path, problem)
        width, height = png_header(data)[:2]
        if width != height:
            return [], "%s is %d by %d pixels, not square" % (path, width, height)
        return [dict(base, kind="png", file=path, width=width)], ""
    if kind == "webp":
        size = webp_size(data)
        if size is None:
            return [], "%s: its WebP header is broken" % path
        if max(size) > MAX_PIXELS:
            return [], "%s declares %d by %d pixels, more than %d by %d" % (
                path, size[0], size[1], MAX_PIXELS, MAX_PIXELS)
        if size[0] != size[1]:
            return [], "%s is %d by %d pixels, not square" % (path, size[0], size[1])
        out = os.path.join(work, "webp-%d.png" % len(os.listdir(work)))
        problem = run_tool("dwebp", "-quiet", path, "-o", out)
        if problem:
            return [], "%s: %s" % (path, problem)
        return [dict(base, kind="webp", file=out, width=size[0])], ""
    if kind == "ico":
        frames, problem = ico_frames(data)
        if problem:
            return [], "%s: %s" % (path, problem)
        found = []
        skipped = []
        for index, (offset, length, width, height, is_png) in enumerate(frames, 1):
            where = "frame %d (%s)" % (index, "PNG" if is_png else "bitmap")
            if width != height or width <= 0:
                skipped.append("%s is %d by %d pixels" % (where, width, height))
                continue
            if width > MAX_PIXELS:
                skipped.append("%s is larger than %d pixels" % (where, MAX_PIXELS))
                continue
            out = os.path.join(work, "ico-%d.png" % len(os.listdir(work)))
            if is_png:
                body = data[offset:offset + length]
                problem = png_problem(body)
                if problem:
                    skipped.append("%s: %s" % (where, problem))
                    continue
                with open(out, "wb") as f:
                    f.write(body)
            else:
                # icotool reads every frame of a file even to extract one, and trips over
                # a bitmap that follows a PNG frame, so each goes to it alone.
                single = out + ".ico"
                with open(single, "wb") as f:
                    f.write(data[:6 - 2] + struct.pack("<H", 1) +
                            data[6 + 16 * (index - 1):6 + 16 * (index - 1) + 12] +
                            struct.pack("<I", 22) + data[offset:offset + length])
                problem = run_tool("icotool", "--extract", "--output=" + out, single)
                os.remove(single)
                if problem or not os.path.isfile(out):
                    skipped.append("%s: %s" % (where, problem or "icotool wrote nothing"))
                    continue
            found.append(dict(base, kind="ico", file=out, width=width,
                              label="%s, %s" % (label, where)))
        if not found:
            return [], "%s has no usable frame (%s)" % (path, "; ".join(skipped) or "none")
        for frame in found:
            frame["skipped"] = ["%s: %s" % (path, note) for note in skipped]
        return found, ""
    return [], "%s is not a PNG, SVG, ICO or WebP image" % path


def choose(pool, size):
    """The image for one icon size, and how it is made from it: an image of exactly that
    size as it is; else an SVG rendered; else the smallest larger image scaled down; else
    the largest scaled up. Ties go to the one listed first."""
    rasters = [c for c in pool if c["width"] is not None]
    exact = [c for c in rasters if c["width"] == size]
    if exact:
        return exact[0], "exact"
    svgs = [c for c in pool if c["width"] is None]
    if svgs:
        return svgs[0], "render"
    larger = [c for c in rasters if c["width"] > size]
    if larger:
        return min(larger, key=lambda c: c["width"]), "down"
    return max(rasters, key=lambda c: c["width"]), "up"


def make_icons(pool, out):
    """Writes icon-SIZE.png for each size into `out`; returns (lines, warnings, problem),
    the lines telling per size which file it came from and how."""
    lines = []
    warnings = []
    for size in ICON_SIZES:
        chosen, how = choose(pool, size)
        target = os.path.join(out, "icon-%d.png" % size)
        what = chosen["label"]
        # An exact size is used as it is: the PNG, the ICO frame, the decoded WebP.
        if how == "exact" and icon_form(chosen["file"]):
            shutil.copyfile(chosen["file"], target)
            lines.append("%d: %s, %d pixels, as it is" % (size, what, size))
            continue
        if how == "render":
            problem = render(chosen["file"], size, target)
            lines.append("%d: %s, rendered" % (size, what))
        else:
            problem = scale(chosen["file"], chosen["width"], size, target)
            said = {"exact": "%d pixels, made RGBA", "down": "%d pixels, scaled down",
                    "up": "%d pixels, scaled up"}[how] % chosen["width"]
            lines.append("%d: %s, %s" % (size, what, said))
            if how == "up":
                warnings.append(
                    "The %d-pixel icon is scaled up from the %d-pixel %s and will look soft; "
                    "list a larger image or an SVG, or set BRINDLEMOOR_ICON." % (
                        size, chosen["width"], what))
        if problem:
            return lines, warnings, "%s: %s" % (what, problem)
        with open(target, "rb") as f:
            data = f.read()
        header = png_header(data)
        if png_problem(data) or header is None or header[:2] != (size, size) or not icon_form(
                target):
            return lines, warnings, ("the %d-pixel image made from %s is not an 8-bit RGBA "
                                     "PNG of that size" % (size, what))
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


def read_manifest(path):
    """The manifest as a dict, or a problem. A UTF-8 byte-order mark is skipped, as browsers
    skip it."""
    if not os.path.isfile(path):
        return None, "BRINDLEMOOR_MANIFEST is \"%s\", which is no file" % path
    with open(path, "rb") as f:
        raw = f.read()
    try:
        manifest = json.loads(raw.decode("utf-8-sig"))
    except (UnicodeDecodeError, ValueError) as error:
        return None, "BRINDLEMOOR_MANIFEST is \"%s\", which is not a JSON object: %s" % (
            path, error)
    if not isinstance(manifest, dict):
        return None, "BRINDLEMOOR_MANIFEST is \"%s\", which is not a JSON object but %s" % (
            path, _json_type(manifest))
    return manifest, ""


def resolve_start(start, manifest_url, where):
    """start_url as a browser resolves it against the manifest's own address; returns
    (address, problem)."""
    if re.match(r"[A-Za-z][A-Za-z0-9+.-]*:", start):
        address = start
    elif manifest_url:
        address = urllib.parse.urljoin(manifest_url, start)
    else:
        return "", ("%s is \"%s\", which is relative, and a relative start_url is resolved "
                    "against the address the manifest is served from: set "
                    "BRINDLEMOOR_MANIFEST_URL to it (for example "
                    "https://app.example/manifest.webmanifest), or set BRINDLEMOOR_APP_URL"
                    % (where, start))
    problem = address_problem(address)
    escaped = browser_escaped(address)
    if problem and escaped != address and "\\" not in address and not address_problem(escaped):
        # A browser's URL parser escapes a blank or a non-ASCII letter in start_url, and
        # opens that address; so does the launcher.
        address, problem = escaped, ""
    if problem:
        shown = "\"%s\"" % start if address == start else "\"%s\", resolved to \"%s\"," % (
            start, address)
        return "", "%s is %s which is not %s: %s" % (where, shown, ADDRESS_RULE, problem)
    if manifest_url and origin(address) != origin(manifest_url):
        return "", ("%s is \"%s\", on another site than the manifest (%s); a browser would "
                    "not use it, so set BRINDLEMOOR_APP_URL to the address to open"
                    % (where, address, manifest_url))
    return address, ""


def icon_file(src, manifest_file, manifest_url):
    """The local file an icon's src names, or ("", why it has none). With the manifest's
    address known, src is resolved against it and a same-site address is read from the
    path it has relative to the manifest's folder; without it, src is a path relative to
    the manifest file (a leading "/" meaning the manifest's folder)."""
    folder = os.path.dirname(manifest_file)
    scheme = re.match(r"([A-Za-z][A-Za-z0-9+.-]*):", src)
    if manifest_url:
        # An icon's address never reaches a command line, so any form a browser would
        # fetch will do; only its origin and its path matter here.
        address = urllib.parse.urljoin(manifest_url, src)
        parts = urllib.parse.urlsplit(address)
        try:
            where = (parts.hostname or "", parts.port or 443)
        except ValueError:
            where = None
        if parts.scheme != "https" or where is None:
            return "", "\"%s\" is not an https address" % src
        if where != origin(manifest_url):
            return "", ("it is on another site (%s); scripts/import-site fetches such icons"
                        % address)
        path = urllib.parse.unquote(parts.path)
        base = posixpath.dirname(_split_address(manifest_url)[1])
        relative = posixpath.relpath(path, base or "/")
    else:
        if scheme or src.startswith("//"):
            return "", ("it is an address (%s); only files beside the manifest are read unless "
                        "BRINDLEMOOR_MANIFEST_URL says where the manifest is served from" % src)
        relative = urllib.parse.unquote(re.split(r"[?#]", src)[0]).lstrip("/")
    return os.path.normpath(os.path.join(folder, *relative.split("/"))), ""


def manifest_icons(manifest, manifest_file, manifest_url, work):
    """The candidates of every usable icon entry, and a warning for each one skipped."""
    icons = manifest.get("icons", [])
    if not isinstance(icons, list):
        return [], ["%s: \"icons\" is %s, not an array; no icon is taken from it" % (
            manifest_file, _json_type(icons))]
    found = []
    warnings = []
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
        path, why = icon_file(src, manifest_file, manifest_url)
        if not why:
            offered, why = candidates_of_file(path, "%s (%s)" % (where, src), any_purpose, work)
        if why:
            warnings.append("%s (\"%s\") is skipped: %s" % (where, src, why))
            continue
        found.extend(offered)
        for note in offered[0].get("skipped", []):
            warnings.append("%s (\"%s\"): %s is skipped" % (where, src, note))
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


def icon_setting(path, work):
    """The candidates BRINDLEMOOR_ICON gives: a folder of icon-16/32/48/256.png, an SVG, a
    single square PNG, or an ICO (or a WebP). Any fault in what the user named is a
    refusal."""
    label = "BRINDLEMOOR_ICON"
    if os.path.isdir(path):
        pool = []
        for size in ICON_SIZES:
            offered, why = candidates_of_file(os.path.join(path, "icon-%d.png" % size),
                                              os.path.join(path, "icon-%d.png" % size), True,
                                              work)
            if why:
                return [], "%s is \"%s\", a folder in which %s" % (label, path, why)
            pool.extend(offered)
        return pool, ""
    offered, why = candidates_of_file(path, "%s (%s)" % (label, path), True, work)
    if why:
        return [], ("%s is \"%s\", which is neither a folder holding icon-16.png, icon-32.png, "
                    "icon-48.png and icon-256.png nor a usable image: %s" % (label, path, why))
    return offered, ""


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
            return None, "BRINDLEMOOR_MANIFEST_URL is \"%s\", which is not %s: %s." % (
                manifest_url, ADDRESS_RULE, problem)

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
        return None, "%s is \"%s\", which is not %s: %s." % (url_from, url, ADDRESS_RULE, problem)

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
            return None, ("%s is \"%s\", which holds no Latin letter or digit to make the "
                          "one-word name of; set BRINDLEMOOR_NAME." % (word_from, word_text))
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
        warnings.append("\"name\" of %s is not %s; its \"short_name\" \"%s\" is the display "
                        "name (set BRINDLEMOOR_DISPLAY_NAME to choose another)" % (
                            manifest_file, TEXT_RULE, texts["short_name"]))
        display, display_from = texts["short_name"], "\"short_name\" of %s" % manifest_file
    publisher, publisher_from = pick(settings, "BRINDLEMOOR_PUBLISHER", "", display, "",
                                     manifest_file)
    version, version_from = pick(settings, "BRINDLEMOOR_VERSION", "",
                                 DEFAULTS["BRINDLEMOOR_VERSION"], "", manifest_file)
    for value, where, rule in ((name, name_from, name_problem),
                               (display, display_from, text_problem),
                               (publisher, publisher_from, text_problem),
                               (version, version_from, version_problem)):
        broken = rule(value)
        if broken:
            return None, "%s is \"%s\", which is not %s." % (where, value, broken)

    # The icons: BRINDLEMOOR_ICON, else the manifest's, else the committed artwork.
    icon = settings.get("BRINDLEMOOR_ICON", "")
    if icon:
        icon = os.path.abspath(icon)
        pool, problem = icon_setting(icon, work)
        if problem:
            return None, problem + "."
        inputs.append(icon)
    elif manifest_file:
        pool, skipped = manifest_icons(manifest, manifest_file, manifest_url, work)
        warnings.extend(skipped)
        preferred = [c for c in pool if c["any"]]
        pool = preferred or pool
        if not pool:
            return None, ("%s has no usable icon (a square PNG, an SVG, an ICO or a WebP). Set "
                          "BRINDLEMOOR_ICON to a folder, an image or an SVG; "
                          "BRINDLEMOOR_ICON=%s keeps the default icon." % (
                              manifest_file, os.path.join(source_dir, "resources")))
    else:
        pool, problem = icon_setting(os.path.join(source_dir, "resources"), work)
        if problem:
            return None, problem + "."
    inputs.extend(sorted({c["source"] for c in pool} - set(inputs)))
    icons = os.path.join(work, "icons")
    os.makedirs(icons)
    lines, scaled_up, problem = make_icons(pool, icons)
    warnings.extend(scaled_up)
    if problem:
        return None, problem + "."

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
    status.extend("  icon " + line for line in lines)
    if codepage:
        status.append("  packages in code page %d" % codepage)
    return {"values": values, "package": package_text, "status": status, "warnings": warnings,
            "inputs": inputs}, ""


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
    for path in brand["inputs"] + [os.path.abspath(__file__)]:
        lines.append("set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS %s)" %
                     cmake_quoted(path))
    with open(os.path.join(out, "brand.cmake"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    # The packages' text, for packaging/package.py.
    with open(os.path.join(out, "package.json"), "w", encoding="utf-8") as f:
        json.dump(brand["package"], f, ensure_ascii=False, indent=2, sort_keys=True)
        f.write("\n")


def main(argv):
    """brand.py SOURCE_DIR OUT_DIR NAME=HEX...: each setting's UTF-8 text in hexadecimal,
    so that no quote, semicolon or backslash in it is ever read by anything on the way."""
    source_dir, out = argv[1], argv[2]
    settings = {}
    for arg in argv[3:]:
        key, _, hexed = arg.partition("=")
        try:
            settings[key] = bytes.fromhex(hexed).decode("utf-8")
        except (ValueError, UnicodeDecodeError):
            print("%s is not UTF-8 text." % key, file=sys.stderr)
            return 1
    parent = os.path.dirname(os.path.abspath(out))
    work = tempfile.mkdtemp(prefix="brand-", dir=os.path.dirname(parent))
    brand, problem = make_brand(settings, source_dir, work)
    for warning in (brand or {}).get("warnings", []):
        print("warning: " + warning, file=sys.stderr)
    if problem:
        shutil.rmtree(work)
        print(problem, file=sys.stderr)
        return 1
    write_cmake(brand, work)
    for name in os.listdir(work):
        if name not in ("icons", "brand.cmake", "package.json"):
            path = os.path.join(work, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    # Only a brand that passed every rule reaches the build folder.
    os.makedirs(parent, exist_ok=True)
    shutil.rmtree(out, ignore_errors=True)
    os.replace(work, out)
    print("\n".join(brand["status"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
