"""Text that reaches a user: the rules for names and the version, the one-word name, the
shortcut's file name, the escapes each consumer needs, and the Windows code page a
package's text is stored in."""

import itertools
import re
import unicodedata

# How much of a value a message shows.
SHOWN_CHARACTERS = 200

# The bidirectional embedding, override and isolate controls: with them a name reads as
# something else ("txt.exe" shown as "exe.txt"). LRM and RLM (U+200E, U+200F) only mark a
# direction and stay allowed, as do ZWJ and ZWNJ, which Persian, Indic scripts and emoji need.
_BIDI_CONTROLS = {
    chr(c): name
    for c, name in (
        (0x202A, "LEFT-TO-RIGHT EMBEDDING"),
        (0x202B, "RIGHT-TO-LEFT EMBEDDING"),
        (0x202C, "POP DIRECTIONAL FORMATTING"),
        (0x202D, "LEFT-TO-RIGHT OVERRIDE"),
        (0x202E, "RIGHT-TO-LEFT OVERRIDE"),
        (0x2066, "LEFT-TO-RIGHT ISOLATE"),
        (0x2067, "RIGHT-TO-LEFT ISOLATE"),
        (0x2068, "FIRST STRONG ISOLATE"),
        (0x2069, "POP DIRECTIONAL ISOLATE"),
    )
}


def refused_code_point(c: str) -> str:
    """What is wrong with `c` in a name, or "": a control character, a lone surrogate, a
    noncharacter, a line or paragraph separator or a bidirectional control."""
    point = ord(c)
    if unicodedata.category(c) == "Cc":
        return f"U+{point:04X}, a control character"
    if 0xD800 <= point <= 0xDFFF:
        return f"U+{point:04X}, a lone surrogate"
    if 0xFDD0 <= point <= 0xFDEF or point & 0xFFFE == 0xFFFE:
        return f"U+{point:04X}, a noncharacter"
    if c in "\u2028\u2029":
        kind = "line" if c == "\u2028" else "paragraph"
        return f"U+{point:04X}, a {kind} separator"
    if c in _BIDI_CONTROLS:
        return f"U+{point:04X} {_BIDI_CONTROLS[c]}, a bidirectional control"
    return ""


def first_refused(value: str) -> str:
    """What is wrong with the first code point of `value` that a name may not hold, or ""."""
    return next((refused_code_point(c) for c in value if refused_code_point(c)), "")


def visible(text: str) -> str:
    """`text` with every code point a name may not hold written as U+XXXX, so that no
    terminal escape, direction override or broken surrogate reaches a terminal."""
    return "".join(f"U+{ord(c):04X}" if refused_code_point(c) else c for c in text)


def shown(value: object) -> str:
    """A value for a message: quoted, made visible, and cut to SHOWN_CHARACTERS with its
    length given, so that a megabyte of input is not one line of output."""
    text = str(value)
    if len(text) <= SHOWN_CHARACTERS:
        return f'"{visible(text)}"'
    return f'"{visible(text[:SHOWN_CHARACTERS])}..." ({len(text)} characters)'


def cut(value: object) -> str:
    """A value for a line of a report: as shown() has it, without the quotes."""
    text = str(value)
    if len(text) <= SHOWN_CHARACTERS:
        return visible(text)
    return f"{visible(text[:SHOWN_CHARACTERS])}... ({len(text)} characters)"


def cmake_quoted(text: str) -> str:
    """`text` as a CMake bracket argument, which takes everything in it literally."""
    fence = "="
    while "]" + fence + "]" in text:
        fence += "="
    return f"[{fence}[{text}]{fence}]"


def encodable(text: str) -> bool:
    """Whether `text` is real Unicode: JSON and file names can carry lone surrogates, which
    neither UTF-8 nor a Windows code page can hold."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


NAME_RULE = (
    '1 to 64 ASCII letters, digits, "-" and "_", starting with a letter or digit, '
    "and not a reserved device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9)"
)

TEXT_RULE = (
    "1 to 64 characters of text, without white space at either end and without control "
    "characters, lone surrogates, noncharacters, line or paragraph separators or "
    "bidirectional embedding, override and isolate controls"
)

VERSION_RULE = (
    "four numbers a.b.c.d without leading zeros, a and b at most 255, c and d at most 65535"
)

_RESERVED = re.compile(r"(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])", re.IGNORECASE)


def name_problem(value: str) -> str:
    if (
        len(value) > 64
        or not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9_-]*", value)
        or _RESERVED.fullmatch(value)
    ):
        return NAME_RULE
    return ""


def text_problem(value: str) -> str:
    """Display name and publisher: the shell shows them and the version block and the
    packages carry them as written, so any real text will do. No file name is made from
    them except the shortcut's, which shortcut_name() makes safe. The refusal names the
    first code point that is not allowed."""
    bad = first_refused(value)
    if bad:
        return f"{TEXT_RULE}: it holds {bad}"
    if not 1 <= len(value) <= 64 or value != value.strip():
        return TEXT_RULE
    return ""


SWITCH_RULE = "ON or OFF (or another CMake boolean: TRUE, FALSE, YES, NO, 1, 0, in any case)"

_SWITCHES = {
    "on": "1",
    "true": "1",
    "yes": "1",
    "1": "1",
    "off": "0",
    "false": "0",
    "no": "0",
    "0": "0",
}


def switch_problem(value: str) -> str:
    """A build-time switch: CMake's boolean spellings, nothing else ("maybe" is no answer)."""
    return "" if value.lower() in _SWITCHES else SWITCH_RULE


def switch_value(value: str) -> str:
    """ "1" or "0", as a Windows Installer property holds it, for a switch that passed."""
    return _SWITCHES[value.lower()]


def version_problem(value: str) -> str:
    number = r"(0|[1-9][0-9]{0,4})"
    if not re.fullmatch(r"\.".join([number] * 4), value):
        return VERSION_RULE
    a, b, c, d = (int(part) for part in value.split("."))
    if a > 255 or b > 255 or c > 65535 or d > 65535:
        return VERSION_RULE
    return ""


# Latin letters that Unicode does not decompose into a base letter and a mark.
_FOLDS = {
    "ß": "ss",
    "ẞ": "SS",
    "æ": "ae",
    "Æ": "AE",
    "œ": "oe",
    "Œ": "OE",
    "ø": "o",
    "Ø": "O",
    "đ": "d",
    "Đ": "D",
    "ð": "d",
    "Ð": "D",
    "þ": "th",
    "Þ": "Th",
    "ħ": "h",
    "Ħ": "H",
    "ı": "i",
    "ĸ": "k",
    "ł": "l",
    "Ł": "L",
    "ŋ": "n",
    "Ŋ": "N",
    "ŧ": "t",
    "Ŧ": "T",
}


def fold_word(text: str) -> str:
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


def shortcut_name(display_name: str, fallback: str) -> str:
    """The Start-menu entry's file name (without .lnk) for a display name: each character a
    file name cannot hold becomes "_", trailing dots and blanks go, and a reserved device
    name gets a "_" after it. When nothing is left, `fallback` (the one-word name)."""
    name = "".join(
        "_" if c in _NOT_IN_FILE_NAMES or refused_code_point(c) else c for c in display_name
    )
    name = name.rstrip(". ").lstrip(" ")
    if _RESERVED.fullmatch(name.split(".")[0] if name else ""):
        name += "_"
    return name or fallback


def rc_string(text: str) -> str:
    """Text as the inside of a resource-script string: a quote is doubled, and a backslash
    starts an escape, so it is written twice."""
    return text.replace("\\", "\\\\").replace('"', '""')


def xml_text(text: str) -> str:
    """Text for an XML attribute of the package source: the five characters XML gives a
    meaning written as entities."""
    return (
        text.replace("&", "&amp;")
        .replace("<", "&lt;")
        .replace(">", "&gt;")
        .replace('"', "&quot;")
        .replace("'", "&apos;")
    )


def formatted_text(text: str) -> str:
    """Text for a Windows Installer field of the Formatted type (the downgrade message),
    where brackets and braces name properties: each is written as [\\X]."""
    return "".join(f"[\\{c}]" if c in "[]{}" else c for c in text)


# The Windows code pages a package's text may be stored in, in the order they are tried:
# Western, Central European, Cyrillic, Greek, Turkish, Hebrew, Arabic, Baltic, Vietnamese,
# Thai, Japanese, Simplified Chinese, Korean, Traditional Chinese.
PACKAGE_CODEPAGES = (1252, 1250, 1251, 1253, 1254, 1255, 1256, 1257, 1258, 874, 932, 936, 949, 950)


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


def codepage_bytes(text: str, codepage: int) -> bytes | None:
    """`text` in a Windows code page, or None when the code page cannot hold it: reading it
    back must give the same text (after NFC normalisation for 1258). A "best fit" that
    reads back as another character (code page 932 stores "¬" as the bytes of "￢") does
    not hold it."""
    try:
        if codepage == 1258:
            stored = b"".join(_in_1258(c) for c in text)
            again = unicodedata.normalize("NFC", stored.decode("cp1258"))
            return stored if again == unicodedata.normalize("NFC", text) else None
        stored = text.encode(f"cp{codepage}")
    except (UnicodeEncodeError, UnicodeDecodeError):
        return None
    return stored if stored.decode(f"cp{codepage}", "replace") == text else None


def package_codepage(texts: list[str]) -> int:
    """The first code page that holds every one of `texts`, or 0 when none does."""
    for codepage in PACKAGE_CODEPAGES:
        if all(codepage_bytes(text, codepage) is not None for text in texts):
            return codepage
    return 0


def said(error: BaseException) -> str:
    """What a library's error says, made visible and cut to SHOWN_CHARACTERS."""
    return visible(str(error) or type(error).__name__)[:SHOWN_CHARACTERS]
