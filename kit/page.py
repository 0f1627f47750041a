"""A page as the site import reads it: its bytes as text in the charset a browser would take,
whether it is HTML at all, and what it says of itself (its base address, links, meta names
and title), in time linear in its size."""

import codecs
import html.parser

from .files import MIB
from .text import said

PAGE_LIMIT = 2 * MIB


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
        reader.feed(text[: text.rfind(">") + 1])
        reader.close()
    except (AssertionError, ValueError, IndexError) as error:
        return None, f"its markup cannot be read: {said(error)}"
    return reader, ""


# The encodings of the WHATWG Encoding Standard, the only ones a browser decodes a page in;
# any other label (a codec such as "idna", "rot13" or "undefined") is read as UTF-8.
_WEB_ENCODINGS = {
    codecs.lookup(name).name
    for name in (
        "utf-8",
        "utf-16-le",
        "utf-16-be",
        "cp866",
        "iso8859-2",
        "iso8859-3",
        "iso8859-4",
        "iso8859-5",
        "iso8859-6",
        "iso8859-7",
        "iso8859-8",
        "iso8859-10",
        "iso8859-13",
        "iso8859-14",
        "iso8859-15",
        "iso8859-16",
        "koi8-r",
        "koi8-u",
        "mac-roman",
        "mac-cyrillic",
        "cp874",
        "cp1250",
        "cp1251",
        "cp1252",
        "cp1253",
        "cp1254",
        "cp1255",
        "cp1256",
        "cp1257",
        "cp1258",
        "gbk",
        "gb18030",
        "big5",
        "euc-jp",
        "iso2022-jp",
        "shift-jis",
        "euc-kr",
    )
}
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
