"""The start address: the rule it must pass, how a browser escapes and resolves one, and
data: addresses (RFC 2397), read with no network."""

import base64
import binascii
import hashlib
import re
import urllib.parse
from dataclasses import dataclass, field

from .text import encodable, refused_code_point, said, shown

MAX_ADDRESS = 2048

# RFC 3986's unreserved characters, its sub-delims, ":" and "@": what a path segment may
# hold. None of them means anything to CreateProcessW's command line or to the shell's URL
# handler, and none needs quoting there.
_PCHAR = frozenset(
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@"
)

ADDRESS_RULE = (
    "an https address of at most 2,048 characters, https://HOST[:PORT]/[PATH][?QUERY][#FRAGMENT]: "
    "HOST of ASCII letters, digits, dots and hyphens, PORT 1 to 65535, no user name or "
    "password, and the rest of letters, digits, -._~!$&'()*+,;=:@/? and %XX escapes"
)


def _bad_character(text, allowed):
    """The first character of `text` outside `allowed` that is not a well-formed %XX."""
    at = 0
    while at < len(text):
        c = text[at]
        if c == "%":
            if not re.fullmatch(r"%[0-9A-Fa-f]{2}", text[at : at + 3]):
                return 'a "%" that does not start a %XX escape'
            at += 3
            continue
        if c not in allowed:
            return f"the character {_describe(c)}"
        at += 1
    return ""


def _describe(c):
    if c.isprintable() and c != " " and not refused_code_point(c):
        return f'"{c}" (U+{ord(c):04X})'
    return f"U+{ord(c):04X}"


def split_address(
    url: str, schemes: tuple[str, ...] = ("https",)
) -> tuple[str, str, str | None, str | None] | None:
    """(authority, path, query, fragment) of an address of one of `schemes`, or None; an
    absent query or fragment is None, an empty one ""."""
    scheme = next((s for s in schemes if url.startswith(s + "://")), None)
    if scheme is None:
        return None
    rest = url[len(scheme) + 3 :]
    end = min([rest.find(mark) for mark in "/?#" if mark in rest] or [len(rest)])
    authority, tail = rest[:end], rest[end:]
    tail, hashed, fragment = tail.partition("#")
    path, asked, query = tail.partition("?")
    return authority, path, query if asked else None, fragment if hashed else None


def address_problem(
    url: str, schemes: tuple[str, ...] = ("https",), bare_host: bool = False
) -> str:
    """Why `url` cannot be the launcher's address, or "" when it can. The same rule, with
    `schemes`, holds every address the kit hands on: an absolute RFC 3986 URI, ASCII only,
    every "%" a %XX escape, no user information. `bare_host`: nothing need follow the
    host (a server's address, not a page's)."""
    if len(url) > MAX_ADDRESS:
        return f"it is {len(url)} characters long"
    parts = split_address(url, schemes)
    if parts is None:
        return "it does not start with " + " or ".join(f'"{s}://"' for s in schemes)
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
            return f"its host {shown(host)} is not ASCII and has no xn-- form"
        return f'its host {shown(host)} is not ASCII; write it as "{ascii_form}"'
    if not re.fullmatch(r"[A-Za-z0-9.-]+", host):
        return f"its host {shown(host)} holds more than letters, digits, dots and hyphens"
    if colon and (not re.fullmatch(r"[1-9][0-9]{0,4}", port) or int(port) > 65535):
        return f"its port {shown(port)} is not a number from 1 to 65535"
    if not path.startswith("/") and not (bare_host and not path):
        return 'nothing follows the host: the address of a site\'s root ends in "/"'
    for part, allowed in (
        (path, _PCHAR | {"/"}),
        (query, _PCHAR | {"/", "?"}),
        (fragment, _PCHAR | {"/", "?"}),
    ):
        if part is None:
            continue
        bad = _bad_character(part, allowed)
        if bad:
            return f"it holds {bad}; {_escaped_hint(url)}"
    return ""


def browser_escaped(url: str) -> str:
    """The address with what RFC 3986 does not allow written as %XX escapes, as a browser
    sends it: "https://x.example/café" is "https://x.example/caf%C3%A9"."""
    if not url.startswith("https://") or not encodable(url):
        return url
    safe = "".join(sorted(_PCHAR | set("/?#%")))
    escaped = urllib.parse.quote(url[len("https://") :], safe=safe)
    first = escaped.find("#")
    if first >= 0:
        escaped = escaped[: first + 1] + escaped[first + 1 :].replace("#", "%23")
    return "https://" + escaped


def _escaped_hint(url):
    """How a browser would write the address, when escaping is all it lacks."""
    escaped = browser_escaped(url)
    if escaped != url and "\\" not in url and not address_problem(escaped):
        return f"a browser would send it as {shown(escaped)}"
    return "such characters are written as %XX escapes"


def origin(url: str) -> tuple[str, int]:
    """(host, port) of an address that passed the rule; hosts compare without case."""
    authority = split_address(url)[0]
    host, _, port = authority.partition(":")
    return host.lower(), int(port) if port else 443


def c_literal(url: str) -> str:
    """The address as the inside of a C++ wide string literal. It holds no quote or
    backslash; "?" is escaped so that no "??x" can ever be read as a trigraph."""
    return url.replace("?", "\\?")


@dataclass(frozen=True)
class DataItem:
    media_type: str
    data: bytes = field(repr=False)

    def label(self):
        """How a data: item is named in messages and in sources.tsv: never the whole
        address, which can be a megabyte."""
        return (
            f"data:{self.media_type} ({len(self.data)} bytes, sha256 "
            f"{hashlib.sha256(self.data).hexdigest()[:16]})"
        )


def has_scheme(text: str) -> bool:
    """Whether `text` begins with a scheme (RFC 3986: a letter, then letters, digits, "+",
    "-" and "."), that is, is an absolute address and not a relative one."""
    return re.match(r"[A-Za-z][A-Za-z0-9+.-]*:", text) is not None


def is_data_url(text: str) -> bool:
    return text[:5].lower() == "data:"


def parse_data_url(url: str, limit: int) -> tuple["DataItem | None", str]:
    """(DataItem, problem) of a data: address: base64 or percent-encoded, any media type
    parameters, the fragment dropped; the decoded bytes at most `limit`."""
    if not is_data_url(url):
        return None, "it is not a data: address"
    if not encodable(url):
        return None, "it holds a lone surrogate"
    head, comma, body = url[5:].partition("#")[0].partition(",")
    if not comma:
        return None, 'it has no "," before its data'
    if len(body) > 4 * limit:
        return None, f"it holds more than the {limit} bytes allowed"
    head = head.strip(" \t\n\r\f")
    base64_mark = re.search(r";[ \t]*base64[ \t]*$", head, re.IGNORECASE)
    if base64_mark:
        head = head[: base64_mark.start()]
    media_type = head.split(";")[0].strip().lower() or "text/plain"
    raw = urllib.parse.unquote_to_bytes(body)
    if base64_mark:
        # The forgiving decoder of the WHATWG's Infra: ASCII white space goes, and the
        # padding may be left off.
        raw = re.sub(rb"[ \t\n\r\f]", b"", raw)
        if len(raw) % 4 == 1:
            return None, "its base64 data is broken"
        raw += b"=" * (-len(raw) % 4)
        try:
            raw = base64.b64decode(raw, validate=True)
        except (binascii.Error, ValueError):
            return None, "its base64 data is broken"
    if len(raw) > limit:
        return None, f"it holds {len(raw)} bytes, more than the {limit} allowed"
    return DataItem(media_type, raw), ""


def join_address(base: str, reference: str) -> tuple[str, str]:
    """(address, problem): `reference` resolved against `base` as a browser resolves it;
    urllib's ValueError on a broken host or port is a problem, not an exception."""
    try:
        address = urllib.parse.urljoin(base, reference)
        parts = urllib.parse.urlsplit(address)
        parts.port  # raises on a port that is no number
    except ValueError as error:
        return "", f"{shown(reference)} cannot be resolved against {shown(base)}: {said(error)}"
    return address, ""
