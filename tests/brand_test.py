#!/usr/bin/env python3
"""The brand rules of the kit (kit/) against their tables, and the icon choice against
small images this test makes: which image each size comes from is told by its colour.

  python3 tests/brand_test.py             the rules and the icon choice
  python3 tests/brand_test.py configure   whole configurations (needs BRINDLEMOOR_CMAKE,
                                          BRINDLEMOOR_GENERATOR, BRINDLEMOOR_TOOLCHAIN)
"""

import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unicodedata
import unittest
import zlib

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, SOURCE_DIR)
import kit.address  # noqa: E402
import kit.brand  # noqa: E402
import kit.icons  # noqa: E402
import kit.images  # noqa: E402
import kit.manifest  # noqa: E402
import kit.text  # noqa: E402

FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests"))
from support.images import (  # noqa: E402
    BLUE,
    GOLD,
    GREEN,
    GREY,
    RED,
    apng,
    bmp_frame,
    chunk,
    cur,
    declared,
    decoded,
    ico,
    middle,
    pillow,
    png,
    svg,
)


# ---------------------------------------------------------------------------------------


class AddressRule(unittest.TestCase):
    ACCEPTED = [
        "https://brindlemoor.example/",
        "https://app.example.com/start/",
        "https://x.example:8443/a/b-c/",
        "https://10.0.0.1/",
        "https://x.example/a.b_c~d/",
        "https://x.example/?source=pwa",
        "https://x.example/index.html#/home",
        "https://x.example/./index.html",
        "https://x.example/a//",
        "https://x.example/%41/",
        "https://x.example/a?b=c&d=e;f",
        "https://x.example/!$&'()*+,;=:@",
        "https://x.example/#",
        "https://x.example/?",
        "https://x.example:1/",
        "https://x.example:65535/",
        "https://x.example/?q=a/b?c#d/e?f",
        "https://x.example/" + "a" * (2048 - 18),
    ]
    REFUSED = [  # address, a piece of the reason
        ("http://x.example/", "https://"),
        ("HTTPS://x.example/", "https://"),
        (" https://x.example/", "https://"),
        ("https://x.example", "nothing follows the host"),
        ("https://x.example?q", "nothing follows the host"),
        ("https:///", "no host"),
        ("https://user@x.example/", "user name"),
        ("https://u:p@x.example/", "user name"),
        ("https://x.example:/", "port"),
        ("https://x.example:80a/", "port"),
        ("https://x.example:0/", "port"),
        ("https://x.example:65536/", "port"),
        ("https://x.example:0443/", "port"),
        ("https://[::1]/", "host"),
        ("https://x_y.example/", "host"),
        ("https://x.example/a b/", "U+0020"),
        ('https://x.example/"&calc/', "U+0022"),
        ("https://x.example/a\\b", "U+005C"),
        ("https://x.example/<a>", "U+003C"),
        ("https://x.example/a^b", "U+005E"),
        ("https://x.example/a`b", "U+0060"),
        ("https://x.example/{a}", "U+007B"),
        ("https://x.example/a|b", "U+007C"),
        ("https://x.example/a\tb", "U+0009"),
        ("https://x.example/a\nb", "U+000A"),
        ("https://x.example/#a#b", "U+0023"),
        ("https://x.example/%4/", "%XX"),
        ("https://x.example/%zz", "%XX"),
        ("https://x.example/?%", "%XX"),
        ("https://bücher.example/", "xn--bcher-kva.example"),
        ("https://x.example/café?a b", 'send it as "https://x.example/caf%C3%A9?a%20b"'),
        ("https://x.example/" + "a" * (2049 - 18), "2049 characters"),
    ]

    def test_table(self):
        for url in self.ACCEPTED:
            with self.subTest(url=url):
                self.assertEqual(kit.address.address_problem(url), "")
        for url, piece in self.REFUSED:
            with self.subTest(url=url):
                self.assertIn(piece, kit.address.address_problem(url))

    def test_c_literal_escapes_every_question_mark(self):
        self.assertEqual(
            kit.address.c_literal("https://x.example/??=?"), "https://x.example/\\?\\?=\\?"
        )


class StartUrl(unittest.TestCase):
    BASE = "https://host.example/tools/assets/manifest.json"
    CASES = [  # start_url, manifest address, address or "!" and a piece of the refusal
        ("../", BASE, "https://host.example/tools/"),
        ("/x", BASE, "https://host.example/x"),
        ("./x", BASE, "https://host.example/tools/assets/x"),
        ("?q", BASE, BASE + "?q"),
        ("#f", BASE, BASE + "#f"),
        ("//host.example/x", BASE, "https://host.example/x"),
        ("/?source=pwa", BASE, "https://host.example/?source=pwa"),
        ("index.html#/home", BASE, "https://host.example/tools/assets/index.html#/home"),
        ("./index.html", BASE, "https://host.example/tools/assets/index.html"),
        ("../../../../x/", BASE, "https://host.example/x/"),
        ("a/./b/../c/", BASE, "https://host.example/tools/assets/a/c/"),
        ("https://HOST.example/a", BASE, "https://HOST.example/a"),
        ("https://host.example:443/a", BASE, "https://host.example:443/a"),
        ("https://x.example/app/", "", "https://x.example/app/"),
        ("//other.example/x", BASE, "!another site"),
        ("https://other.example/", BASE, "!set BRINDLEMOOR_APP_URL"),
        ("https://host.example:8443/", BASE, "!another site"),
        ("http://host.example/", BASE, '!does not start with "https://"'),
        ("javascript:alert(1)", BASE, "!does not start"),
        # escaped as a browser's URL parser escapes it; a backslash is never guessed at
        ("a b/café", BASE, "https://host.example/tools/assets/a%20b/caf%C3%A9"),
        ("a\\b", BASE, "!U+005C"),
        ("/x", "", "!BRINDLEMOOR_MANIFEST_URL"),
        ("./", "", "!for example https://"),
    ]

    def test_table(self):
        for start, base, want in self.CASES:
            with self.subTest(start=start, base=base):
                got, problem = kit.manifest.resolve_start(start, base, '"start_url" of m.json')
                if want.startswith("!"):
                    self.assertEqual(got, "")
                    self.assertIn(want[1:], problem)
                else:
                    self.assertEqual((got, problem), (want, ""))


class NamesAndVersion(unittest.TestCase):
    def test_rules(self):
        table = [
            (
                kit.text.name_problem,
                [
                    "Brindlemoor",
                    "a",
                    "0abc",
                    "A-b_c",
                    "a_",
                    "a" * 64,
                    "CONSOLE",
                    "COM0",
                    "LPT10",
                    "NULL",
                    "Con1",
                ],
                [
                    "",
                    "-a",
                    "_a",
                    "a b",
                    "a.b",
                    "Café",
                    "a" * 65,
                    "CON",
                    "con",
                    "Aux",
                    "nul",
                    "COM1",
                    "lpt9",
                    "a/b",
                ],
            ),
            (
                kit.text.text_problem,
                [
                    "Brindle Moor",
                    "Café Lünd 東京",
                    "A",
                    "Acme Inc.",
                    "Łódzkie Biuro Sp. z o.o.",
                    'a/b\\c:d*e?f"g<h>i|j',
                    ".hidden",
                    "é" * 64,
                    "😀 Smile",
                    "100% & <b>",
                ],
                ["", " lead", "trail ", "a\tb", "a\x7fb", "a\x85b", "a\u2028b", "é" * 65, "a" * 65],
            ),
            (
                kit.text.switch_problem,
                ["ON", "off", "True", "no", "YES", "1", "0", "false"],
                ["", "maybe", "2", "on ", "onn", "-1", "enabled"],
            ),
            (
                kit.text.version_problem,
                ["1.0.0.0", "0.0.0.0", "255.255.65535.65535", "10.20.300.4000"],
                [
                    "1.0.0",
                    "1.0.0.0.0",
                    "01.0.0.0",
                    "1.00.0.0",
                    "256.0.0.0",
                    "0.256.0.0",
                    "0.0.65536.0",
                    "0.0.0.65536",
                    "1.0.0.a",
                    "",
                    " 1.0.0.0",
                    "1..0.0",
                    "999999.0.0.0",
                    "-1.0.0.0",
                    "1.0.0.0x",
                ],
            ),
        ]
        for rule, accepted, refused in table:
            for value in accepted:
                with self.subTest(rule=rule.__name__, value=value):
                    self.assertEqual(rule(value), "")
            for value in refused:
                with self.subTest(rule=rule.__name__, value=value):
                    self.assertNotEqual(rule(value), "")

    def test_word_folding(self):
        for text, want in [
            ("Café Lünd", "CafeLund"),
            ("Straße", "Strasse"),
            ("Øresund Bro", "OresundBro"),
            ("Åland", "Aland"),
            ("Łódź", "Lodz"),
            ("Œuvre Æther", "OEuvreAEther"),
            ("Þing ðing", "Thingding"),
            ("Ĳssel ŀl", "IJsselll"),
            ("Tide Tables!", "TideTables"),
            ("Café Lünd 東京", "CafeLund"),
            ("東京", ""),
            ("Заметки", ""),
            ("--x_y", "x_y"),
            ("a-b.c/d", "a-bcd"),
            ("a" * 65, "a" * 64),
        ]:
            with self.subTest(text=text):
                self.assertEqual(kit.text.fold_word(text), want)

    def test_shortcut_names(self):
        for display, want in [
            ("Brindle Moor", "Brindle Moor"),
            ('Acme: "Tools" <1/2> \\ a|b? *', "Acme_ _Tools_ _1_2_ _ a_b_ _"),
            ("Acme Inc.", "Acme Inc"),
            ("Dots... ", "Dots"),
            ("Łódzkie Biuro Sp. z o.o.", "Łódzkie Biuro Sp. z o.o"),
            ("Con", "Con_"),
            ("nul.txt", "nul.txt_"),
            ("...", "Fallback"),
            ("100% & [Beta]", "100% & [Beta]"),
        ]:
            with self.subTest(display=display):
                self.assertEqual(kit.text.shortcut_name(display, "Fallback"), want)

    def test_one_word_name_from_the_display_name(self):
        work = tempfile.mkdtemp(prefix="brand-test-")
        self.addCleanup(shutil.rmtree, work)
        for settings, want in [
            ({"BRINDLEMOOR_DISPLAY_NAME": "Notatki Zespołu"}, "NotatkiZespolu"),
            ({"BRINDLEMOOR_DISPLAY_NAME": "東京", "BRINDLEMOOR_NAME": "Tokyo"}, "Tokyo"),
            ({"BRINDLEMOOR_DISPLAY_NAME": "東京"}, "!set BRINDLEMOOR_NAME"),
            ({}, "Brindlemoor"),
        ]:
            with self.subTest(settings=settings):
                made, problem = kit.brand.make_brand(
                    settings, SOURCE_DIR, tempfile.mkdtemp(dir=work)
                )
                if want.startswith("!"):
                    self.assertIn(want[1:], problem)
                else:
                    self.assertEqual((problem, made.values["brandName"]), ("", want))

    def test_codepage_1258_stores_letters_as_windows_does(self):
        # precomposed where 1258 has the letter; else a letter it has and combining marks
        for text, want in [
            ("Nhóm", b"Nh\xf3m"),
            ("Sổ", b"S\xf4\xd2"),
            ("ệ", b"\xea\xf2"),
            ("Thử", b"Th\xfd\xd2"),
            ("ỹ", b"y\xde"),
            ("đ", b"\xf0"),
            ("東", None),
            ("ŀ", None),
        ]:
            with self.subTest(text=text):
                got = kit.text.codepage_bytes(text, 1258)
                self.assertEqual(got, want)
                if got is not None:
                    self.assertEqual(unicodedata.normalize("NFC", got.decode("cp1258")), text)

    def test_names_refuse_what_would_mislead(self):
        for value, piece in [
            ("Notes \u202etxt.exe", "U+202E RIGHT-TO-LEFT OVERRIDE"),
            ("a\u202ab", "U+202A"),
            ("a\u2066b", "U+2066"),
            ("a\u2069", "U+2069"),
            ("a\ud800b", "U+D800, a lone surrogate"),
            ("a\ufffe", "U+FFFE"),
            ("a\U0010ffff", "U+10FFFF"),
            ("a\ufdd0", "noncharacter"),
            ("a\u2029b", "paragraph separator"),
            ("a\x1b[2J", "U+001B"),
        ]:
            with self.subTest(value=value):
                self.assertIn(piece, kit.text.text_problem(value))
        for value in ["خانه\u200cها", "👩\u200d💻 Dev", "Notes\u200e", "\u200fعربي"]:
            with self.subTest(value=value):
                self.assertEqual(kit.text.text_problem(value), "")

    def test_messages_show_values_safely(self):
        self.assertEqual(kit.text.shown("a\x1b[31mb\u202ec"), '"aU+001B[31mbU+202Ec"')
        long = kit.text.shown("x" * 10_000_000)
        self.assertLess(len(long), 300)
        self.assertIn("(10000000 characters)", long)
        self.assertEqual(kit.text.visible("ok\u200d"), "ok\u200d")

    def test_escapes(self):
        self.assertEqual(
            kit.text.xml_text("https://x.example/?a=1&b='<\">'"),
            "https://x.example/?a=1&amp;b=&apos;&lt;&quot;&gt;&apos;",
        )
        self.assertEqual(kit.text.rc_string('a "b" \\c'), 'a ""b"" \\\\c')
        self.assertEqual(kit.text.formatted_text("[x] {y}"), "[\\[]x[\\]] [\\{]y[\\}]")

    def test_package_codepage(self):
        for texts, want in [
            (["Brindle Moor", "Lünd & Söhne €"], 1252),
            (["Notatki Zespołu", "Łódź"], 1250),
            (["Заметки"], 1251),
            (["Σημειώσεις"], 1253),
            (["Çalışma"], 1254),
            (["Rīga"], 1257),
            (["פתקים של הצוות", "חברת בדיקה בע״מ"], 1255),
            (["ملاحظات الفريق", "شركة الاختبار"], 1256),
            (["Sổ tay Nhóm", "Công ty Thử nghiệm"], 1258),
            (["บันทึกของทีม", "บริษัท ทดสอบ จำกัด"], 874),
            (["פתקים บันทึก"], 0),
            (["ملاحظات Sổ tay"], 0),
            # 932 would store "¬" as its "￢": a best fit is not holding it
            (["メモ ¬"], 0),
            (["Memo ¬"], 1252),
            (["メモ帳 プロ", "株式会社テスト"], 932),
            # Shift-JIS has the Cyrillic alphabet, GBK the pinyin vowels
            (["Заметки", "メモ帳"], 932),
            (["Café Lünd 東京"], 936),
            (["Łódź 東京"], 0),
            (["Σημειώσεις メモ"], 0),
            (["😀"], 0),
        ]:
            with self.subTest(texts=texts):
                self.assertEqual(kit.text.package_codepage(texts), want)


class Images(unittest.TestCase):
    def test_every_form_a_browser_reads(self):
        good = png(16, RED)
        half = 0xCC220000  # the middle pixel under a mask that clears the right half
        bomb = chunk(b"zTXt", b"k\0\0" + zlib.compress(b"\0" * (64 << 20)))
        icc_bomb = chunk(b"iCCP", b"p\0\0" + zlib.compress(b"\0" * (64 << 20)))
        # bytes; the colours of its frames, or a piece of why it has none
        cases = [
            (good, [RED]),
            (png(16, RED, kind=2), [RED]),
            (png(16, GREY, kind=0), [GREY]),
            (png(16, GREY, kind=4), [GREY]),
            (png(16, RED, kind=3), [RED]),
            (png(16, RED, depth=16), [RED]),
            (png(16, GREY, kind=0, depth=16), [GREY]),
            (png(16, RED, interlace=1), [RED]),
            (png(13, BLUE, interlace=1, kind=2), [BLUE]),
            (apng(GREEN, RED, 16), [GREEN]),
            (pillow(GOLD, 16, "GIF"), [GOLD]),
            (pillow(BLUE, 16, "JPEG", quality=100), "near"),
            (pillow(GREEN, 16, "BMP"), [GREEN]),
            (pillow(RED, 16, "WEBP", lossless=True), [RED]),
            (pillow(0x22AA4480, 16, "WEBP", lossless=True), [0x22AA4480]),
            (pillow(GOLD, 16, "WEBP", quality=100), "near"),
            (
                ico(
                    [
                        (16, bmp_frame(16, RED, bits=1)),
                        (16, bmp_frame(16, GREEN, bits=4)),
                        (16, bmp_frame(16, BLUE, bits=8)),
                        (16, bmp_frame(16, GOLD, bits=24)),
                        (16, bmp_frame(16, GREY)),
                        (32, png(32, RED)),
                    ]
                ),
                [RED, GREEN, BLUE, GOLD, GREY, RED],
            ),
            # the favicon that icotool refuses: the declared size leaves out the mask
            (ico([(16, bmp_frame(16, GREEN, mask=False))]), [GREEN]),
            (ico([(16, bmp_frame(16, RED, bits=8, clear_right=True))]), [half]),
            (ico([(16, bmp_frame(16, RED, alpha=False, clear_right=True))]), [half]),
            (cur([(16, bmp_frame(16, BLUE, bits=24))]), [BLUE]),
            (good[:-20], "cannot be"),
            (good[:40] + bytes([good[40] ^ 1]) + good[41:], "cannot be"),
            (png(16, RED, row_filter=7), "cannot be decoded"),
            (png(16, RED, kind=3, palette=False), "without its palette"),
            (png(16, RED, extra=bomb), "cannot be"),
            (png(16, RED, extra=icc_bomb), "cannot be"),
            (png(16, 0xCC220000), "wholly transparent"),
            (b"GIF89a" + good[6:], "header cannot be read"),
            (b"not an image", "it is not a PNG, ICO"),
        ]
        for data, want in cases:
            with self.subTest(data=data[:24], want=want):
                colours, notes, problem = decoded(data)
                if isinstance(want, list):
                    self.assertEqual((problem, notes), ("", []))
                    self.assertEqual([hex(c) for c in colours], [hex(c) for c in want])
                elif want == "near":  # lossy forms: the colour within a few steps
                    self.assertEqual(len(colours), 1, (problem, notes))
                else:
                    self.assertEqual(colours, [])
                    self.assertIn(want, problem + "; ".join(notes))

    def test_sizes_come_from_headers_and_are_bounded(self):
        huge_ico = ico([(0, declared(20000, 20000)), (16, png(16, RED))])
        for data, want in [
            (declared(20000, 20000), "20000 by 20000"),
            (declared(64, 32), "not square"),
            (huge_ico, [16]),
            (ico([(16, png(16, RED))] * 70), "first 64 of its 70 frames"),
        ]:
            with self.subTest(want=want):
                offered, notes, problem = kit.icons.candidates_of(data, "x", True, "x")
                if isinstance(want, list):
                    self.assertEqual([c.width for c in offered], want)
                    self.assertIn("20000 by 20000", "; ".join(notes))
                else:
                    self.assertIn(want, problem + "; ".join(notes))

    def test_kind_by_bytes(self):
        for data, want in [
            (png(4, RED), "png"),
            (svg(RED), "svg"),
            (b"\xef\xbb\xbf  <?xml version='1.0'?>\n<svg>", "svg"),
            (
                b'<?xml version="1.0"?>\n<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" '
                b'"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd" [\n'
                b'  <!ENTITY ns_svg "http://www.w3.org/2000/svg">\n]>\n'
                b'<!-- made by hand -->\n<svg xmlns="&ns_svg;">',
                "svg",
            ),
            (ico([(16, png(16, RED))]), "ico"),
            (cur([(16, png(16, RED))]), "cur"),
            (b"RIFF\0\0\0\0WEBPVP8 ", "webp"),
            (b"<html><svg></svg>", ""),
            (b"\xff\xd8\xff\xe0", "jpeg"),
            (b"GIF89a\0\0", "gif"),
            (b"not an image", ""),
            (b"", ""),
        ]:
            with self.subTest(data=data[:12]):
                self.assertEqual(kit.images.image_kind(data), want)


class IconChoice(unittest.TestCase):
    """Brands made from a manifest in a folder of the test's own."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="brand-test-")
        self.addCleanup(shutil.rmtree, self.dir)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def brand(self, icons, **settings):
        manifest = self.write(
            "site/app/manifest.json",
            json.dumps({"name": "Test App", "start_url": "./", "icons": icons}).encode(),
        )
        values = {
            "BRINDLEMOOR_MANIFEST": manifest,
            "BRINDLEMOOR_MANIFEST_URL": "https://app.example/app/manifest.json",
        }
        values.update(settings)
        work = tempfile.mkdtemp(dir=self.dir)
        made, problem = kit.brand.make_brand(values, SOURCE_DIR, work)
        if problem:
            return None, problem
        return made, ""

    def colours(self, made):
        return {size: middle(path)[0] for size, path in made.icons.items()}

    def test_choice(self):
        self.write("site/app/i/red-16.png", png(16, RED))
        self.write("site/app/i/green-32.png", png(32, GREEN))
        self.write("site/app/i/blue.svg", svg(BLUE))
        self.write("site/app/i/gold-512.png", png(512, GOLD))
        self.write("site/app/i/grey-64.png", png(64, GREY))
        self.write("site/app/i/red-180.png", png(180, RED))
        self.write("site/app/i/green-192.png", png(192, GREEN, kind=2))
        self.write("site/i/root-48.png", png(48, BLUE))
        # icons listed; the colour each size must have; a piece of each size's line
        cases = [
            (
                [{"src": "i/red-16.png"}, {"src": "i/green-32.png"}, {"src": "i/blue.svg"}],
                {16: RED, 32: GREEN, 48: BLUE, 256: BLUE},
                ["as it is", "as it is", "rendered", "rendered"],
            ),
            (
                [{"src": "i/gold-512.png"}, {"src": "i/grey-64.png"}],
                {16: GREY, 32: GREY, 48: GREY, 256: GOLD},
                ["64 pixels, scaled down"] * 3 + ["512 pixels, scaled down"],
            ),
            (
                [{"src": "i/red-180.png"}, {"src": "i/green-192.png", "sizes": "512x512"}],
                {16: RED, 32: RED, 48: RED, 256: GREEN},
                ["180 pixels"] * 3 + ["192 pixels, scaled up"],
            ),
            (
                [{"src": "/i/root-48.png"}, {"src": "i/gold-512.png", "purpose": "maskable"}],
                {16: BLUE, 32: BLUE, 48: BLUE, 256: BLUE},
                ["48 pixels"] * 3 + ["scaled up"],
            ),
            (
                [{"src": "i/gold-512.png", "purpose": "maskable"}],
                {16: GOLD, 32: GOLD, 48: GOLD, 256: GOLD},
                ["scaled down"] * 4,
            ),
            (
                [
                    {"src": "i/gold-512.png", "purpose": "any maskable"},
                    {"src": "i/red-16.png", "purpose": "monochrome"},
                ],
                {16: GOLD, 32: GOLD, 48: GOLD, 256: GOLD},
                ["scaled down"] * 4,
            ),
        ]
        for icons, want, lines in cases:
            with self.subTest(icons=icons):
                made, problem = self.brand(icons)
                self.assertEqual(problem, "")
                self.assertEqual(self.colours(made), want)
                for size, piece in zip(kit.icons.ICON_SIZES, lines):
                    line = [s for s in made.status if s.startswith("  icon %d:" % size)][0]
                    self.assertIn(piece, line)
                up = [w for w in made.warnings if "scaled up" in w]
                if "scaled up" in lines[-1]:
                    self.assertEqual(len(up), 1)
                    self.assertIn("256-pixel icon is scaled up from the ", up[0])
                else:
                    self.assertEqual(up, [])

    def test_exact_size_keeps_every_pixel_and_no_other_chunk(self):
        from PIL import Image

        pattern = Image.frombytes(
            "RGBA", (32, 32), bytes((i * 7 + i // 128 * 13) % 256 for i in range(32 * 32 * 4))
        )
        out = io.BytesIO()
        pattern.save(out, "PNG")
        data = out.getvalue()
        # a text chunk and a colour profile, neither of which an icon needs
        data = (
            data[:33]
            + chunk(b"tEXt", b"Comment\0made by hand")
            + chunk(b"iCCP", b"p\0\0" + zlib.compress(b"\0" * 4096))
            + data[33:]
        )
        self.write("site/app/g.png", data)
        self.write("site/app/big.png", png(512, GOLD))
        made, problem = self.brand([{"src": "big.png"}, {"src": "g.png"}])
        self.assertEqual(problem, "")
        self.assertIn("32: icons[1]", [s for s in made.status if "icon 32:" in s][0])
        with Image.open(made.icons[32]) as icon:
            self.assertEqual(icon.tobytes(), pattern.tobytes())
        with open(made.icons[32], "rb") as f:
            built = f.read()
        tags, at = [], 8
        while at < len(built):
            length, tag = struct.unpack(">I4s", built[at : at + 8])
            tags.append(tag)
            at += 12 + length
        self.assertEqual(sorted(set(tags)), [b"IDAT", b"IEND", b"IHDR"])

    def test_formats(self):
        self.write(
            "site/app/mixed.ico",
            ico([(16, bmp_frame(16, RED)), (32, png(32, GREEN)), (48, bmp_frame(48, BLUE))]),
        )
        self.write("site/app/gold.webp", pillow(GOLD, 64, "WEBP", lossless=True))
        self.write(
            "site/app/favicon.ico",
            ico(
                [
                    (16, bmp_frame(16, GREEN, mask=False)),
                    (32, bmp_frame(32, RED, bits=8)),
                    (48, bmp_frame(48, BLUE, bits=24)),
                ]
            ),
        )
        self.write("site/app/logo.gif", pillow(GREY, 64, "GIF"))
        self.write("site/app/anim.png", apng(RED, GREEN, 256))
        for icons, want in [
            ([{"src": "favicon.ico"}], {16: GREEN, 32: RED, 48: BLUE, 256: BLUE}),
            ([{"src": "logo.gif"}, {"src": "anim.png"}], {16: GREY, 32: GREY, 48: GREY, 256: RED}),
            (
                [{"src": "mixed.ico", "sizes": "48x48 32x32 16x16", "type": "image/x-icon"}],
                {16: RED, 32: GREEN, 48: BLUE, 256: BLUE},
            ),
            (
                [{"src": "gold.webp", "type": "image/png"}],
                {16: GOLD, 32: GOLD, 48: GOLD, 256: GOLD},
            ),
        ]:
            with self.subTest(icons=icons):
                made, problem = self.brand(icons)
                self.assertEqual(problem, "")
                self.assertEqual(self.colours(made), want)

    def test_every_skip_reason(self):
        good = self.write("site/app/good.png", png(256, GREEN))
        self.write("site/app/wide.png", png(64, RED, height=32))
        self.write("site/app/text.png", b"<html>not an image</html>")
        self.write("site/app/cut.png", png(64, RED)[:-30])
        self.write("site/app/huge.png", declared(20000, 20000))
        self.write("site/app/clear.png", png(64, 0x11223300))
        self.write("site/app/broken.svg", b"<svg xmlns='http://www.w3.org/2000/svg'><rect")
        self.write(
            "site/app/empty.svg",
            b"<svg xmlns='http://www.w3.org/2000/svg' width='9' " b"height='9'/>",
        )
        cases = [
            ({"src": "none.png"}, "No such file"),
            ({"src": "data:image/png;base64,AAAA!"}, "base64 data is broken"),
            ({"src": "//[zz/x.png"}, "cannot be resolved"),
            ({"src": "clear.png"}, "wholly transparent"),
            ({"src": "broken.svg"}, "it is not well-formed XML: unclosed token"),
            ({"src": "empty.svg"}, "wholly transparent"),
            ({"src": "https://app.example:8443/app/good.png"}, "another site"),
            ({"src": "https://cdn.example.net/logo-192.png"}, "another site"),
            ({"src": "text.png"}, "not a PNG, ICO, CUR, BMP, WebP, JPEG, GIF or SVG"),
            ({"src": "wide.png"}, "64 by 32 pixels, not square"),
            ({"src": "cut.png"}, "cut off"),
            ({"src": "huge.png"}, "20000 by 20000"),
            ({"src": "http://app.example/app/good.png"}, "not an https address"),
            ({"sizes": "16x16"}, 'no "src"'),
            ("good.png", "not an object"),
        ]
        for entry, reason in cases:
            with self.subTest(entry=entry):
                made, problem = self.brand([entry, {"src": "good.png"}])
                self.assertEqual(problem, "")
                self.assertEqual(
                    [w for w in made.warnings if "icons[0]" in w and reason in w] and True,
                    True,
                    made.warnings,
                )
                self.assertEqual(middle(made.icons[256])[0], GREEN)
        made, problem = self.brand([{"src": "none.png"}, {"src": "text.png"}])
        self.assertIn("has no usable icon", problem)
        self.assertIn("BRINDLEMOOR_ICON", problem)
        os.remove(good)

    def test_work_is_bounded_by_the_input(self):
        # 10,000 entries naming one ICO of 65,535 frames, each frame claiming the whole file
        frames = (
            struct.pack("<HHH", 0, 1, 65535)
            + struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, 5 << 20, 6 + 16 * 65535) * 65535
        )
        self.write("site/app/many.ico", frames + png(16, RED))
        started = time.monotonic()
        made, problem = self.brand([{"src": "many.ico"}] * 10000)
        self.assertEqual(problem, "")
        self.assertLess(time.monotonic() - started, 60)
        said = " ".join(made.warnings)
        self.assertIn("lists 10000 icons; only the first 64 are looked at", said)
        self.assertIn("only the first 64 of its 65535 frames are looked at", said)
        self.assertEqual(self.colours(made), {16: RED, 32: RED, 48: RED, 256: RED})

    def test_icon_setting(self):
        self.write("one.png", png(512, GOLD))
        self.write(
            "one.ico",
            ico([(16, bmp_frame(16, RED)), (256, png(256, GREEN)), (0, declared(64, 32))]),
        )
        self.write("one.svg", svg(BLUE))
        self.write("wide.png", png(64, RED, height=32))
        self.write("broken.svg", b"<svg xmlns='http://www.w3.org/2000/svg'><rect")
        folder = os.path.join(SOURCE_DIR, "resources")
        self.write("site/app/i.png", png(64, GREY))
        for icon, want in [
            ("one.png", {16: GOLD, 32: GOLD, 48: GOLD, 256: GOLD}),
            ("one.ico", {16: RED, 32: GREEN, 48: GREEN, 256: GREEN}),
            ("one.svg", {16: BLUE, 32: BLUE, 48: BLUE, 256: BLUE}),
            (folder, None),
            ("wide.png", "!not square"),
            ("broken.svg", "!BRINDLEMOOR_ICON"),
            ("missing.png", "!No such file"),
        ]:
            with self.subTest(icon=icon):
                made, problem = self.brand(
                    [{"src": "i.png"}], BRINDLEMOOR_ICON=os.path.join(self.dir, icon)
                )
                if isinstance(want, str):
                    self.assertIn(want[1:], problem)
                    self.assertIn("BRINDLEMOOR_ICON", problem)
                    continue
                self.assertEqual(problem, "")
                if icon == "one.ico":  # the frame passed over is said, not dropped silently
                    self.assertIn(
                        "frame 3 (PNG) it is 64 by 32 pixels, not square is skipped",
                        " ".join(made.warnings),
                    )
                if want is None:  # the committed images, each used as it is
                    for size in kit.icons.ICON_SIZES:
                        committed = os.path.join(folder, f"icon-{size}.png")
                        with open(made.icons[size], "rb") as a, open(committed, "rb") as b:
                            self.assertEqual(a.read(), b.read())
                else:
                    self.assertEqual(self.colours(made), want)


class Manifests(unittest.TestCase):
    """The brand a manifest gives, and refusals that name the field and the file."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="brand-test-")
        self.addCleanup(shutil.rmtree, self.dir)
        with open(os.path.join(self.dir, "i.png"), "wb") as f:
            f.write(png(64, RED))

    def make(self, text, **settings):
        path = os.path.join(self.dir, "m.json")
        with open(path, "wb") as f:
            f.write(text.encode())
        values = {"BRINDLEMOOR_MANIFEST": path}
        values.update(settings)
        return kit.brand.make_brand(values, SOURCE_DIR, tempfile.mkdtemp(dir=self.dir))

    def test_table(self):
        icons = '"icons": [{"src": "i.png"}]'
        url = "https://host.example/tools/assets/manifest.json"
        cases = [  # manifest, settings, value name, value or "!" and a piece of the refusal
            (
                '\ufeff{"name": " Tide ", "start_url": "../", %s}' % icons,
                {"BRINDLEMOOR_MANIFEST_URL": url},
                "brandUrl",
                "https://host.example/tools/",
            ),
            (
                '{"name": "Tide", "start_url": "../", %s}' % icons,
                {
                    "BRINDLEMOOR_MANIFEST_URL": url,
                    "BRINDLEMOOR_APP_URL": "https://host.example/tools/",
                },
                "brandUrl",
                "https://host.example/tools/",
            ),
            (
                '{"name": "Tide", "start_url": "https://elsewhere.example/", %s}' % icons,
                {"BRINDLEMOOR_MANIFEST_URL": url, "BRINDLEMOOR_APP_URL": "https://x.example/"},
                "brandUrl",
                "https://x.example/",
            ),
            (
                '{"name": " Tide ", "start_url": "/", %s}' % icons,
                {"BRINDLEMOOR_MANIFEST_URL": url},
                "brandDisplayName",
                "Tide",
            ),
            (
                '{"name": "Café Lünd", "start_url": "/", %s}' % icons,
                {"BRINDLEMOOR_MANIFEST_URL": url},
                "brandName",
                "CafeLund",
            ),
            (
                '{"name": "Acme: Tools", "short_name": "Acme", "start_url": "/", %s}' % icons,
                {"BRINDLEMOOR_MANIFEST_URL": url},
                "brandShortcutName",
                "Acme_ Tools",
            ),
            (
                '{"name": "Tide", "start_url": "../", %s}' % icons,
                {},
                "",
                "!BRINDLEMOOR_MANIFEST_URL",
            ),
            (
                '{"name": "Tide", "start_url": "https://elsewhere.example/", %s}' % icons,
                {"BRINDLEMOOR_MANIFEST_URL": url},
                "",
                "!set BRINDLEMOOR_APP_URL",
            ),
            ('{"name": "Tide", %s}' % icons, {}, "", "!has no start_url"),
            (
                '{"name": "Tide", "start_url": "/a\\\\b", %s}' % icons,
                {"BRINDLEMOOR_MANIFEST_URL": url},
                "",
                '!"start_url" of',
            ),
            (
                '{"name": 5, "start_url": "/"}',
                {"BRINDLEMOOR_MANIFEST_URL": url},
                "",
                '!"name" must be a string',
            ),
            (
                '{"name": "東京", "start_url": "/", %s}' % icons,
                {"BRINDLEMOOR_MANIFEST_URL": url},
                "",
                "!holds no Latin letter",
            ),
            (
                '{"name": "東京", "start_url": "/", %s}' % icons,
                {"BRINDLEMOOR_MANIFEST_URL": url, "BRINDLEMOOR_NAME": "Tokyo"},
                "brandName",
                "Tokyo",
            ),
            (
                '{"name": "%s", "short_name": "Tide", "start_url": "/", %s}' % ("n" * 65, icons),
                {"BRINDLEMOOR_MANIFEST_URL": url},
                "brandDisplayName",
                "Tide",
            ),
            (
                '{"name": "%s", "start_url": "/", %s}' % ("n" * 65, icons),
                {"BRINDLEMOOR_MANIFEST_URL": url},
                "",
                '!"name" of',
            ),
            (
                '{"name": "Tide", "short_name": "Nul", "start_url": "/", %s}' % icons,
                {"BRINDLEMOOR_MANIFEST_URL": url},
                "",
                '!"short_name (or name)" of',
            ),
            (
                '{"name": "Tide", "start_url": "/", "icons": {"src": "i.png"}}',
                {"BRINDLEMOOR_MANIFEST_URL": url},
                "",
                "!has no usable icon",
            ),
            ('{"name": "Tide"', {}, "", "!BRINDLEMOOR_MANIFEST is"),
            ('["Tide"]', {}, "", "!not a JSON object"),
            (
                '{"name": "Tide", "start_url": "/", %s}' % icons,
                {"BRINDLEMOOR_MANIFEST_URL": "http://host.example/m.json"},
                "",
                "!BRINDLEMOOR_MANIFEST_URL is",
            ),
        ]
        for text, settings, key, want in cases:
            with self.subTest(text=text, settings=settings):
                made, problem = self.make(text, **settings)
                if want.startswith("!"):
                    self.assertIsNone(made)
                    self.assertIn(want[1:], problem)
                else:
                    self.assertEqual(problem, "")
                    self.assertEqual(made.values[key], want)


class Boundaries(unittest.TestCase):
    """What the kit's configuration step is handed from outside: files that are no regular files, and the
    command line CMake gives it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="brand-test-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_only_regular_files_are_read_and_never_whole(self):
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        loop = os.path.join(self.dir, "loop")
        os.symlink(loop, loop)
        big = os.path.join(self.dir, "big.json")
        with open(big, "wb") as f:
            f.truncate(3 << 30)  # sparse: 3 GB that take no room
        for path, piece in [
            (fifo, "not a regular file"),
            ("/dev/zero", "not a regular file"),
            (self.dir, "not a regular file"),
            (loop, "cannot be read"),
            ("/proc/self/mem", "cannot be read"),
            (big, "more than the"),
        ]:
            for setting in ("BRINDLEMOOR_MANIFEST", "BRINDLEMOOR_ICON"):
                with self.subTest(path=path, setting=setting):
                    if setting == "BRINDLEMOOR_ICON" and path == self.dir:
                        continue  # a folder is a setting of its own
                    made, problem = kit.brand.make_brand(
                        {setting: path}, SOURCE_DIR, tempfile.mkdtemp(dir=self.dir)
                    )
                    self.assertIsNone(made)
                    self.assertIn(setting, problem)
                    self.assertIn(piece, problem)

    def test_the_command_line(self):
        out = os.path.join(self.dir, "build", "generated", "brand")

        def run(*args):
            done = subprocess.run(
                [sys.executable, "-m", "kit.cmake", *args],
                cwd=SOURCE_DIR,
                capture_output=True,
                check=False,
            )
            return done.returncode, done.stderr.decode("utf-8")

        hexed = lambda text: text.encode("utf-8", "surrogateescape").hex()
        for args, status, piece in [
            ((), 2, "usage: python -m kit.cmake"),
            ((SOURCE_DIR,), 2, "usage: python -m"),
            ((SOURCE_DIR, out, "BRINDLEMOOR_NAME=zz"), 1, "is not UTF-8 text"),
            ((SOURCE_DIR, out, "BRINDLEMOOR_NAME=" + hexed("\udcff")), 1, "not UTF-8"),
            (
                (SOURCE_DIR, out, "BRINDLEMOOR_DISPLAY_NAME=" + hexed("a\x1b]0;x\x07")),
                1,
                '"aU+001B]0;xU+0007"',
            ),
            ((SOURCE_DIR, out, "OTHER=00"), 2, "no BRINDLEMOOR_ setting"),
        ]:
            with self.subTest(args=args):
                got, said = run(*args)
                self.assertEqual(got, status, said)
                self.assertIn(piece, said)
                self.assertFalse(any(ord(c) < 32 and c != "\n" for c in said), said)
                self.assertFalse(os.path.exists(out))
                build = os.path.join(self.dir, "build")
                left = os.listdir(build) if os.path.isdir(build) else []
                self.assertEqual([n for n in left if n.startswith("brand-")], [])


def configure_cases():
    """Whole configurations: a refusal names the variable or the manifest's field, the
    value and the rule, and leaves no generated file behind."""
    cmake = os.environ["BRINDLEMOOR_CMAKE"]
    work = tempfile.mkdtemp(prefix="brand-configure-")
    manifests = os.path.join(FIXTURES, "manifest")
    fixtures = os.path.join(FIXTURES, "brand")
    special = 'Tide "Tables" <Hårbour> [100%] & \\ Co.'
    cases = [
        ({"BRINDLEMOOR_NAME": "CON"}, '!BRINDLEMOOR_NAME is "CON", which is not 1 to 64 ASCII'),
        (
            {"BRINDLEMOOR_DISPLAY_NAME": "a\tb"},
            '!BRINDLEMOOR_DISPLAY_NAME is "aU+0009b", which is not 1 to 64 characters of text, '
            "without white space at either end and without control characters",
        ),
        ({"BRINDLEMOOR_PUBLISHER": " lead"}, '!BRINDLEMOOR_PUBLISHER is " lead", which is not'),
        ({"BRINDLEMOOR_VERSION": "1.0.0"}, '!BRINDLEMOOR_VERSION is "1.0.0", which is not four'),
        (
            {"BRINDLEMOOR_DESKTOP_SHORTCUT": "maybe"},
            '!BRINDLEMOOR_DESKTOP_SHORTCUT is "maybe", which is not ON or OFF',
        ),
        (
            {"BRINDLEMOOR_START_AT_LOGIN": "2"},
            '!BRINDLEMOOR_START_AT_LOGIN is "2", which is not ON',
        ),
        (
            {"BRINDLEMOOR_DESKTOP_SHORTCUT": "on", "BRINDLEMOOR_START_AT_LOGIN": "OFF"},
            "packages: desktop shortcut on (BRINDLEMOOR_DESKTOP_SHORTCUT), start at sign-in off "
            "(BRINDLEMOOR_START_AT_LOGIN)",
        ),
        (
            {"BRINDLEMOOR_APP_URL": "http://x.example/"},
            '!BRINDLEMOOR_APP_URL is "http://x.example/", which is not an https address',
        ),
        (
            {"BRINDLEMOOR_ICON": fixtures},
            '!BRINDLEMOOR_ICON is "%s", a folder in which there is no file' % fixtures,
        ),
        (
            {"BRINDLEMOOR_ICON": os.path.join(FIXTURES, "manifest", "bad", "not-an-image.txt")},
            "!BRINDLEMOOR_ICON is",
        ),
        (
            {"BRINDLEMOOR_MANIFEST": os.path.join(manifests, "bad", "not-json.webmanifest")},
            "!BRINDLEMOOR_MANIFEST is",
        ),
        (
            {
                "BRINDLEMOOR_MANIFEST": os.path.join(manifests, "bad", "word-reserved.json"),
                "BRINDLEMOOR_APP_URL": "https://x.example/",
            },
            '!"short_name (or name)" of %s is "Nul"'
            % os.path.join(manifests, "bad", "word-reserved.json"),
        ),
        (
            {"BRINDLEMOOR_MANIFEST": os.path.join(manifests, "bad", "no-icons.json")},
            "!has no usable icon",
        ),
        (
            {"BRINDLEMOOR_MANIFEST": os.path.join(manifests, "app.webmanifest")},
            "!set BRINDLEMOOR_MANIFEST_URL",
        ),
        (
            {
                "BRINDLEMOOR_MANIFEST": os.path.join(manifests, "bad", "no-icons.json"),
                "BRINDLEMOOR_ICON": os.path.join(SOURCE_DIR, "resources"),
            },
            "Brand: No Icons (NoIcons.exe) 1.0.0.0 by No Icons",
        ),
        (
            {
                "BRINDLEMOOR_DISPLAY_NAME": special,
                "BRINDLEMOOR_ICON": os.path.join(fixtures, "palette-64.png"),
            },
            'shortcut "Tide _Tables_ _Hårbour_ [100%] & _ Co.lnk"',
        ),
        (
            {"BRINDLEMOOR_DISPLAY_NAME": "Заметки", "BRINDLEMOOR_NAME": "Zametki"},
            "packages in code page 1251",
        ),
        # Polish and Japanese share no code page: an executable, no package, and a warning
        # that names the text.
        (
            {"BRINDLEMOOR_DISPLAY_NAME": "Łódź 東京", "BRINDLEMOOR_NAME": "LodzTokyo"},
            "No Windows Installer packages for this brand: no one Windows code page of 1252, 1250, "
            "1251, 1253, 1254, 1255, 1256, 1257, 1258, 874, 932, 936, 949 and 950 holds all of the "
            'display name "Łódź 東京"',
        ),
        (
            {"BRINDLEMOOR_DISPLAY_NAME": "פתקים บันทึก", "BRINDLEMOOR_NAME": "Mixed"},
            "No Windows Installer packages for this brand",
        ),
        (
            {"BRINDLEMOOR_DISPLAY_NAME": "Notes \u202etxt.exe"},
            '!BRINDLEMOOR_DISPLAY_NAME is "Notes U+202Etxt.exe", which is not 1 to 64 characters',
        ),
        (
            {"BRINDLEMOOR_DISPLAY_NAME": "ملاحظات الفريق", "BRINDLEMOOR_NAME": "Mulahazat"},
            "packages in code page 1256",
        ),
    ]
    wrong = []
    for serial, (settings, want) in enumerate(cases):
        folder = os.path.join(work, str(serial))
        args = [
            cmake,
            "-S",
            SOURCE_DIR,
            "-B",
            folder,
            "-G",
            os.environ["BRINDLEMOOR_GENERATOR"],
            "-DBUILD_TESTING=OFF",
        ]
        if os.environ.get("BRINDLEMOOR_TOOLCHAIN"):
            args.append("-DCMAKE_TOOLCHAIN_FILE=" + os.environ["BRINDLEMOOR_TOOLCHAIN"])
        args += ["-D%s=%s" % item for item in settings.items()]
        done = subprocess.run(args, capture_output=True, check=False)
        said = " ".join((done.stdout + done.stderr).decode("utf-8", "replace").split())
        refusal = want.startswith("!")
        piece = " ".join(want.lstrip("!").split())
        if refusal != (done.returncode != 0) or piece not in said:
            wrong.append(
                "%s: wanted %s'%s', got: %s"
                % (settings, "a refusal with " if refusal else "", piece, said)
            )
        if refusal and os.path.exists(os.path.join(folder, "generated")):
            wrong.append("%s was refused but left %s/generated" % (settings, folder))
    shutil.rmtree(work)
    for line in wrong:
        print(line)
    print("%d configurations, %d judged wrongly" % (len(cases), len(wrong)))
    return 1 if wrong else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["configure"]:
        sys.exit(configure_cases())
    unittest.main()
