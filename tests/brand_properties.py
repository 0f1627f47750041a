#!/usr/bin/python3
"""Properties of the brand rules and the importer's page reading, over inputs Hypothesis
makes: manifests, manifest addresses, start_urls, names, data: addresses, pages and image
bytes (real images, mutated). Whatever comes in, the answer is a brand or a refusal, never
an exception; a name that passes holds none of the refused code points; an image that
passes is a visible picture of the size its header declared.

Derandomised and bounded, so that every run tries the same examples (about a minute in
all); tests/brand_test.py keeps the hand-made table of the cases found so far."""

import json
import os
import shutil
import sys
import tempfile
import unicodedata
import unittest

from hypothesis import HealthCheck, example, given, settings, strategies as st

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, SOURCE_DIR)
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests"))
import kit.address  # noqa: E402
import kit.brand  # noqa: E402
import kit.icons  # noqa: E402
import kit.images  # noqa: E402
import kit.manifest  # noqa: E402
import kit.names  # noqa: E402
import kit.page  # noqa: E402
import kit.site  # noqa: E402
import kit.text  # noqa: E402
import kit.release  # noqa: E402
import kit.winget  # noqa: E402
from support.images import (
    RED,
    GREEN,
    BLUE,
    GOLD,
    apng,
    bmp_frame,
    cur,
    ico,
    pillow,  # noqa: E402
    png,
)

importer = kit.site


def bounded(examples):
    return settings(
        max_examples=examples,
        derandomize=True,
        deadline=None,
        database=None,
        suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
    )


# What a name may not hold, written here from Unicode's own categories and the code point
# ranges, not from the kit's rule.
def refused(c):
    p = ord(c)
    return (
        unicodedata.category(c) == "Cc"
        or 0xD800 <= p <= 0xDFFF
        or 0xFDD0 <= p <= 0xFDEF
        or p & 0xFFFE == 0xFFFE
        or p in (0x2028, 0x2029)
        or 0x202A <= p <= 0x202E
        or 0x2066 <= p <= 0x2069
    )


tricky_text = st.text(alphabet=st.characters(), max_size=80) | st.sampled_from(
    [
        "Notes \u202etxt.exe",
        "a\ud800",
        "\udc00",
        "خانه\u200cها",
        "Sổ tay",
        " lead",
        "\x1b[2J",
        "x" * 100,
        "\ufffe",
        "CON",
        "../..",
        "%zz",
        "\u2028",
    ]
)
addresses = st.sampled_from(
    [
        "https://app.example/",
        "https://app.example/a/b/m.json",
        "https://[zz/",
        "https://x:99999/",
        "https://x.example:0/",
        "http://x.example/",
        "data:application/json,{}",
        "",
        "//x",
        "https://",
        "https://u@x.example/",
        "https://x.example/\ud800",
        "https://bücher.example/m.json",
    ]
) | st.text(max_size=60).map(lambda t: "https://" + t)
references = st.sampled_from(
    [
        "/",
        "./",
        "../../x/",
        "//[zz/",
        "//other.example/",
        "?q",
        "#f",
        "https://app.example/x",
        "javascript:alert(1)",
        "data:text/html,x",
        "a\\b",
        "a b/café",
        "\ud800",
        "//x:abc/",
        "https://[::1/",
    ]
) | st.text(max_size=40)
json_scalars = st.none() | st.booleans() | st.integers() | st.floats(allow_nan=True) | tricky_text
json_values = st.recursive(
    json_scalars,
    lambda inner: st.lists(inner, max_size=4)
    | st.dictionaries(st.text(max_size=8), inner, max_size=4),
    max_leaves=12,
)
icon_srcs = st.sampled_from(
    [
        "i.png",
        "/i.png",
        "missing.png",
        "dir",
        "../../../etc/passwd",
        "//[zz/x.png",
        "https://app.example/a/b/i.png",
        "https://cdn.example/i.png",
        "data:image/png;base64,%%%",
        "data:image/png;base64," + __import__("base64").b64encode(png(16, RED)).decode(),
        "data:,",
        "data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg'/>",
        "fifo",
        "\ud800.png",
    ]
) | st.text(max_size=20)
icon_entries = st.lists(
    st.fixed_dictionaries(
        {"src": icon_srcs},
        optional={
            "purpose": st.sampled_from(["any", "maskable", "monochrome", "", "any maskable"])
            | json_scalars,
            "sizes": st.sampled_from(["16x16", "any", "0x0", "x"]) | json_scalars,
        },
    )
    | json_values,
    max_size=5,
)
# Mostly manifests that get far, so that the icons are reached; sometimes anything at all.
manifests = st.one_of(
    st.fixed_dictionaries(
        {
            "name": st.sampled_from(["Tide", "Sổ tay Nhóm", "פתקים", "a" * 70]),
            "start_url": st.sampled_from(["/", "./", "x/?a=b#c", "../../"]),
            "icons": icon_entries.map(lambda entries: entries + [{"src": "i.png"}]),
        }
    ),
    *[
        st.fixed_dictionaries(
            {
                "name": st.sampled_from(["Tide", "Sổ tay Nhóm"]) | tricky_text | json_scalars,
                "start_url": st.sampled_from(["/", "./", "x/?a=b"]) | references | json_scalars,
                "icons": icon_entries,
            },
            optional={"short_name": tricky_text | json_scalars},
        )
    ]
    * 3,
    st.dictionaries(
        st.sampled_from(["name", "short_name", "start_url", "icons"]) | st.text(max_size=5),
        json_values,
        max_size=4,
    ),
)
manifest_urls = st.one_of(
    st.just("https://app.example/a/b/m.json"), st.just("https://app.example/a/b/m.json"), addresses
)


def real_images():
    """One small file of every form the kit reads."""
    return [
        png(16, RED),
        png(16, GREEN, kind=3),
        png(13, BLUE, interlace=1),
        png(16, GOLD, depth=16),
        apng(RED, GREEN, 16),
        pillow(BLUE, 16, "GIF"),
        pillow(GREEN, 16, "JPEG"),
        pillow(RED, 16, "BMP"),
        pillow(GOLD, 16, "WEBP", lossless=True),
        pillow(RED, 16, "WEBP"),
        ico([(16, bmp_frame(16, RED, bits=4)), (32, png(32, GREEN))]),
        ico([(16, bmp_frame(16, GREEN, mask=False))]),
        cur([(16, bmp_frame(16, BLUE, bits=8))]),
        b"<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><rect width='4' "
        b"height='4' fill='red'/></svg>",
    ]


@st.composite
def mutated_images(draw):
    """A real image with a few bytes changed, cut, repeated or inserted."""
    data = bytearray(draw(st.sampled_from(real_images())))
    for _ in range(draw(st.integers(0, 4))):
        at = draw(st.integers(0, max(len(data) - 1, 0)))
        action = draw(st.sampled_from(["flip", "cut", "insert", "zero", "max"]))
        if action == "flip" and data:
            data[at] ^= 1 << draw(st.integers(0, 7))
        elif action == "cut":
            del data[at:]
        elif action == "insert":
            data[at:at] = draw(st.binary(max_size=16))
        elif action == "zero" and data:
            data[at : at + 4] = b"\0\0\0\0"
        elif action == "max" and data:
            data[at : at + 4] = b"\xff\xff\xff\xff"
    return bytes(data)


class Properties(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="brand-properties-")
        os.makedirs(os.path.join(cls.dir, "a", "b", "dir"))
        with open(os.path.join(cls.dir, "a", "b", "i.png"), "wb") as f:
            f.write(png(64, GOLD))
        if hasattr(os, "mkfifo"):
            os.mkfifo(os.path.join(cls.dir, "a", "b", "fifo"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    @bounded(60)
    @given(
        manifest=manifests,
        url=manifest_urls,
        raw=st.integers(0, 19).map(lambda n: n == 7),
        name=st.one_of(st.just(""), st.just(""), tricky_text),
    )
    @example(
        manifest={"name": "Tide", "start_url": "//[zz/"},
        url="https://app.example/m.json",
        raw=False,
        name="",
    )
    @example(
        manifest={"name": "x", "start_url": "\ud800", "icons": [{"src": "i.png"}]},
        url="https://app.example/a/b/m.json",
        raw=False,
        name="",
    )
    def test_a_manifest_gives_a_brand_or_a_refusal(self, manifest, url, raw, name):
        path = os.path.join(self.dir, "a", "b", "m.json")
        text = json.dumps(manifest) if not raw else "[" * 100000
        with open(path, "w", encoding="utf-8", errors="surrogatepass") as f:
            f.write(text)
        settings = {"BRINDLEMOOR_MANIFEST": path, "BRINDLEMOOR_MANIFEST_URL": url}
        if name:
            settings["BRINDLEMOOR_DISPLAY_NAME"] = name
        work = tempfile.mkdtemp(dir=self.dir)
        made, problem = kit.brand.make_brand(settings, SOURCE_DIR, work)
        shutil.rmtree(work)
        self.assertIsInstance(problem, str)
        if made is None:
            self.assertTrue(problem)
            return
        self.assertEqual(problem, "")
        values = made.values
        self.assertEqual(kit.address.address_problem(values["brandUrl"]), "")
        for key in ("brandDisplayName", "brandPublisher"):
            self.assertFalse(any(refused(c) for c in values[key]), values[key])

    @bounded(400)
    @given(start=references, base=addresses)
    def test_addresses_resolve_or_are_refused(self, start, base):
        address, problem = kit.manifest.resolve_start(
            start,
            base if base.startswith("https://") and not kit.address.address_problem(base) else "",
            "x",
        )
        self.assertTrue(bool(address) != bool(problem))
        if address:
            self.assertEqual(kit.address.address_problem(address), "")
        joined, why = kit.address.join_address(base, start)
        self.assertTrue(isinstance(joined, str) and isinstance(why, str))
        kit.address.browser_escaped(base + start)
        kit.address.address_problem(base + start)

    @bounded(500)
    @given(value=tricky_text)
    @example(value="¬")  # code page 932's best fit, which reads back as "￢"
    def test_a_name_that_passes_holds_nothing_refused(self, value):
        problem = kit.text.text_problem(value)
        if not problem:
            self.assertFalse(any(refused(c) for c in value))
        elif any(refused(c) for c in value):
            self.assertRegex(problem, r"U\+[0-9A-F]{4}")
        shown = kit.text.shown(value)
        self.assertFalse(any(refused(c) for c in shown))
        self.assertLessEqual(len(shown), kit.text.SHOWN_CHARACTERS * 6 + 40)
        for codepage in kit.text.PACKAGE_CODEPAGES:
            stored = kit.text.codepage_bytes(value, codepage)
            if stored is not None and codepage != 1258:
                self.assertEqual(stored.decode("cp%d" % codepage), value)
            elif stored is not None:
                self.assertEqual(
                    unicodedata.normalize("NFC", stored.decode("cp1258")),
                    unicodedata.normalize("NFC", value),
                )
        kit.text.shortcut_name(value, "Fallback")
        kit.text.fold_word(value)

    @bounded(500)
    @given(
        ident=st.lists(
            st.text(alphabet=st.characters(max_codepoint=127), min_size=1, max_size=33),
            min_size=1,
            max_size=9,
        ).map(".".join),
        version=st.sampled_from(["1.0.0.0", "255.255.65535.65535", "2.10.3.0"]),
        where=st.sampled_from(["en-US", "he", "ja-JP", "x-klingon"]),
    )
    @example(ident="RevPub.-Tides", version="1.0.0.0", where="en-US")
    @example(ident="_a.b_", version="1.0.0.0", where="en-US")
    def test_every_identifier_let_in_makes_manifests_a_later_run_owns(self, ident, version, where):
        """The identifier's rule and the rule a later run reads SHA256SUMS by agree: an
        identifier make-launcher accepts gives manifest paths that its SHA256SUMS lines may
        list, so the next run into OUT still takes that SHA256SUMS for the kit's."""
        release = kit.winget.Release("https://dl.example/", "MIT", ident, "")
        if kit.winget.release_problem(release):
            return
        names = kit.release.artefact_names("Tides", "1.0.0", kit.names.ARCHES)
        paths = kit.winget.manifest_paths(ident, version, where).values()
        text = "".join(f"{'0' * 64}  {name}\n" for name in [*names, *paths])
        self.assertEqual(kit.release.kit_sums(text), (names, list(paths)))
        for path in paths:
            self.assertTrue(kit.release.is_kit_name(path), path)

    @given(
        arches=st.sampled_from([("x64",), ("arm64",), ("x64", "arm64")]),
        dropped=st.integers(min_value=0, max_value=7),
    )
    def test_a_set_of_each_architecture_choice_is_whole_or_not_the_kits(self, arches, dropped):
        """A SHA256SUMS of x64's files, ARM64's or both is the kit's; the same with one file
        missing, or with another architecture's file added, is not."""
        names = kit.release.artefact_names("Tides", "1.0.0", arches)
        whole = "".join(f"{'0' * 64}  {name}\n" for name in names)
        self.assertEqual(kit.release.kit_sums(whole), (names, []))
        for name in names:
            self.assertTrue(kit.release.is_kit_name(name), name)
        missing = [name for i, name in enumerate(names) if i != dropped % len(names)]
        self.assertIsNone(kit.release.kit_sums("".join(f"{'0' * 64}  {n}\n" for n in missing)))
        if len(arches) == 1:
            other = "arm64" if arches == ("x64",) else "x64"
            extra = kit.release.artefact_names("Tides", "1.0.0", (other,))[dropped % 4]
            text = whole + f"{'0' * 64}  {extra}\n"
            self.assertIsNone(kit.release.kit_sums(text), extra)

    @given(data=mutated_images())
    def test_image_bytes_give_a_picture_or_a_reason(self, data):
        offered, notes, problem = kit.icons.candidates_of(data, "x", True, "x")
        self.assertTrue(bool(offered) != bool(problem))
        for candidate in offered:
            if candidate.frame.form == "svg":
                continue
            image, why = kit.images.decode(candidate.frame)
            if why:
                self.assertIsNone(image)
                continue
            self.assertEqual(image.mode, "RGBA")
            self.assertEqual(image.size, (candidate.width, candidate.width))
            self.assertGreater(image.getextrema()[3][1], 0)
        self.assertIsInstance(importer.icon_verdict(data)[3], str)

    @bounded(300)
    @given(
        url=st.text(max_size=60).map(lambda t: "data:" + t)
        | st.sampled_from(
            [
                "data:,",
                "data:;base64,",
                "data:text/plain;base64,QQ",
                "data:a,%",
                "data:;base64,A",
                "DATA:image/png;BASE64 ,AAAA#x",
            ]
        )
    )
    def test_data_addresses_decode_or_are_refused(self, url):
        item, problem = kit.address.parse_data_url(url, 1024)
        self.assertTrue((item is None) == bool(problem))
        if item:
            self.assertLessEqual(len(item.data), 1024)
            self.assertNotIn("base64,", item.label())

    @bounded(200)
    @given(
        body=st.binary(max_size=200)
        | st.text(max_size=200).map(lambda t: t.encode("utf-8", "surrogatepass")),
        charset=st.sampled_from(
            [
                "utf-8",
                "idna",
                "punycode",
                "undefined",
                "rot13",
                "hex",
                "utf-16",
                "latin-1",
                "x-unknown",
                "",
                '"',
                "utf-7",
            ]
        ),
        markup=st.sampled_from(
            [
                "<![ if IE ]>",
                "<!",
                "<![CDATA[",
                "<base href='https://[zz/'>",
                "<link rel=manifest href='data:,'>",
                "<" * 50,
                "&#xD800;",
                "<link rel=icon href=//[zz/>",
                "</title><title>",
            ]
        ),
    )
    def test_a_page_is_read_or_refused(self, body, charset, markup):
        text = kit.page.page_text(markup.encode() + body, "text/html; charset=" + charset)
        reader, problem = kit.page.read_page(text)
        self.assertTrue((reader is None) == bool(problem))
        if reader:
            for entry in importer.page_entries(reader):
                kit.address.join_address("https://app.example/", entry["src"])


if __name__ == "__main__":
    unittest.main()
