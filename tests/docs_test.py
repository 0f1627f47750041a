#!/usr/bin/python3
"""The documents kept true by tests: every relative link and #anchor of README.md and docs/
resolves, and docs/reference.md names every option of make-launcher and import-site (read
from their parsers), every build setting (from the kit's table) and every package property
(from the kit's packaging), and no option, setting or property that does not exist."""

import os
import re
import sys
import unittest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, SOURCE_DIR)
import kit.options  # noqa: E402
import kit.package  # noqa: E402
import kit.site  # noqa: E402
from kit.settings import SETTINGS  # noqa: E402

DOCS = os.path.join(SOURCE_DIR, "docs")
REFERENCE = os.path.join(DOCS, "reference.md")
# Files besides the documents that a name in the reference may be found in: the code.
CODE = ("kit", "cmake", "packaging", "scripts", "tests", "launcher", "CMakeLists.txt")
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
FENCE = re.compile(r"^(```|~~~)")


def documents() -> list[str]:
    found = [os.path.join(SOURCE_DIR, "README.md")]
    found += sorted(os.path.join(DOCS, name) for name in os.listdir(DOCS) if name.endswith(".md"))
    return found


def prose(text: str) -> list[str]:
    """The lines outside fenced code, where a link or a heading can be."""
    lines, fenced = [], False
    for line in text.splitlines():
        if FENCE.match(line):
            fenced = not fenced
            continue
        lines.append("" if fenced else line)
    return lines


def slug(heading: str) -> str:
    """The anchor GitHub gives a heading: its text in lower case, without the characters
    that are neither letters, digits, "_", "-" nor blanks, each blank a "-"."""
    text = re.sub(r"`([^`]*)`", r"\1", heading.strip())
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    return re.sub(r"[^\w\- ]", "", text.lower()).replace(" ", "-")


def anchors(path: str) -> set[str]:
    with open(path, encoding="utf-8") as f:
        lines = prose(f.read())
    seen: dict[str, int] = {}
    found = set()
    for line in lines:
        heading = re.match(r"^#{1,6} (.*)", line)
        if not heading:
            continue
        base = slug(heading.group(1))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else f"{base}-{count}")
    return found


def broken_links(path: str) -> list[str]:
    """Each relative link of `path` whose file or heading is not there."""
    with open(path, encoding="utf-8") as f:
        lines = prose(f.read())
    broken = []
    # A link's text may run over lines; code spans are no links.
    text = "\n".join(re.sub(r"`[^`]*`", lambda m: " " * len(m.group(0)), line) for line in lines)
    for found in LINK.finditer(text):
        target = found.group(1)
        number = text.count("\n", 0, found.start()) + 1
        if re.match(r"^[a-z][a-z0-9+.-]*:", target):
            continue  # an address elsewhere: https:, mailto:
        file, _, anchor = target.partition("#")
        where = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
        place = f"{os.path.relpath(path, SOURCE_DIR)}:{number}: {target}"
        if not os.path.exists(where):
            broken.append(f"{place} (no {os.path.relpath(where, SOURCE_DIR)})")
        elif anchor and (not where.endswith(".md") or anchor not in anchors(where)):
            broken.append(f"{place} (no heading of that anchor)")
    return broken


def code_text() -> str:
    parts = []
    for entry in CODE:
        top = os.path.join(SOURCE_DIR, entry)
        paths = [top] if os.path.isfile(top) else []
        for folder, _, names in os.walk(top):
            paths += [os.path.join(folder, n) for n in names if not n.endswith(".md")]
        for path in paths:
            try:
                with open(path, encoding="utf-8") as f:
                    parts.append(f.read())
            except (UnicodeDecodeError, OSError):
                continue
    return "\n".join(parts)


class Links(unittest.TestCase):
    def test_every_relative_link_and_anchor_resolves(self):
        broken = [link for path in documents() for link in broken_links(path)]
        self.assertEqual(broken, [], "\n" + "\n".join(broken))

    def test_the_slug_is_githubs(self):
        for heading, expected in (
            ("Quick start (Debian 12 and 13)", "quick-start-debian-12-and-13"),
            ("What make-launcher does in OUT, and what it never touches",
             "what-make-launcher-does-in-out-and-what-it-never-touches"),
            ("The Start-menu entry's name", "the-start-menu-entrys-name"),
            ("`--arch` and `SHA256SUMS`", "--arch-and-sha256sums"),
            ("Names in every language", "names-in-every-language"),
        ):  # fmt: skip
            self.assertEqual(slug(heading), expected)


class Reference(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(REFERENCE, encoding="utf-8") as f:
            cls.text = f.read()
        cls.code = code_text()
        cls.quoted = set(re.findall(r"`([^`\n]+)`", cls.text))
        cls.words = {word for quoted in cls.quoted for word in quoted.split()}

    def options(self, parser) -> set[str]:
        return {
            option
            for action in parser._actions
            for option in action.option_strings
            if option not in ("-h", "--help")
        }

    def test_every_option_setting_and_property_is_in_it(self):
        wanted = {
            "make-launcher option": self.options(kit.options.parser()),
            "import-site option": self.options(kit.site.parser()),
            "build setting": {setting.name for setting in SETTINGS},
            "package property": set(kit.package.CHOICES.values()),
        }
        for kind, names in wanted.items():
            for name in sorted(names):
                with self.subTest(kind=kind, name=name):
                    self.assertTrue(name in self.words, f"docs/reference.md names no {kind} {name}")

    def test_its_groups_are_those_of_help_in_their_order(self):
        for command, parser in (
            ("make-launcher", kit.options.parser()),
            ("import-site", kit.site.parser()),
        ):
            with self.subTest(command=command):
                titles = [group.title for group in parser._action_groups[2:]]
                section = self.text.split(f"\n## {command}\n")[1].split("\n## ")[0]
                self.assertEqual(re.findall(r"^### (.+)$", section, re.M), titles)
                shown = parser.format_help()
                self.assertEqual(
                    sorted(titles, key=lambda title: shown.index(f"\n{title}:\n")), titles
                )

    def test_it_names_nothing_that_does_not_exist(self):
        options = self.options(kit.options.parser()) | self.options(kit.site.parser())
        named_options = {w for w in self.words if re.fullmatch(r"--[a-z][a-z0-9-]*", w)}
        # Options of other commands the reference shows (cmake's, msiexec's) are in code too.
        for option in sorted(named_options - options):
            with self.subTest(option=option):
                self.assertTrue(option in self.code, f"docs/reference.md names {option}")
        for name in sorted(w for w in self.words if re.fullmatch(r"BRINDLEMOOR_[A-Z0-9_]+", w)):
            with self.subTest(setting=name):
                self.assertTrue(
                    name in self.code, f"docs/reference.md names {name}, not in the code"
                )
        section = self.text.split("\n## Package properties\n")[1].split("\n## ")[0]
        rows = re.findall(r"^\| `([^`]+)` \|", section, re.M)
        self.assertTrue(rows, "docs/reference.md has no table of package properties")
        for row in rows:
            with self.subTest(property=row):
                self.assertIn(row, kit.package.CHOICES.values(), "a row for no package property")


if __name__ == "__main__":
    unittest.main()
