#!/usr/bin/env python3
"""scripts/import-site against sites on 127.0.0.1 only: a site and a stand-in CDN on https
with certificates from a throwaway CA made at each run, and a plain http server. One table
of sites and what the import must do with each, run as a user runs the command."""

import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests"))
from support.images import (  # noqa: E402
    BLUE,
    GOLD,
    GREEN,
    GREY,
    RED,
    apng,
    bmp_frame,
    declared,
    entity_bomb,
    ico,
    middle,
    pillow,
    png,
    svg,
)
from support.https import data, data_url, make_ca, page, raw, redirect, serve, trickle  # noqa: E402

sys.path.insert(0, SOURCE_DIR)
import kit.brand  # noqa: E402
import kit.icons  # noqa: E402
import kit.fetch  # noqa: E402
import kit.page  # noqa: E402
import kit.site  # noqa: E402

IMPORT = os.path.join(SOURCE_DIR, "scripts", "import-site")


class ImportSite(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="import-test-")
        cls.ca, cert, key = make_ca(cls.work)
        cls.site = serve(cert, key)
        cls.cdn = serve(cert, key)
        cls.plain = serve()
        site = "https://127.0.0.1:%d" % cls.site.server_port
        cdn = "https://127.0.0.1:%d" % cls.cdn.server_port
        http_ = "http://127.0.0.1:%d" % cls.plain.server_port
        cls.origins = {"site": site, "cdn": cdn, "http": http_}
        cls.files = {
            "/full/icons/a.png": png(64, RED),
            "/shared/b.png": png(192, GREEN),
            "/logo-512.png": png(512, BLUE),
            "/full/favicon.ico": ico([(16, bmp_frame(16, GOLD)), (32, png(32, GOLD))]),
            "/plain/touch.png": png(180, GREEN),
            "/favicon.ico": ico([(48, png(48, RED))]),
            "/skips/good.png": png(96, BLUE),
            "/skips/huge.png": declared(20000, 20000),
            "/skips/big.png": png(16, RED) + b"\0" * (5 * 1024 * 1024),
            "/skips/page.png": b"<!doctype html><html>not an image</html>",
        }
        manifests = {
            "/full/manifest.json": {
                "name": "Full App",
                "short_name": "Full",
                "start_url": "./?source=pwa",
                "display": "standalone",
                "icons": [
                    {"src": "icons/a.png", "sizes": "64x64"},
                    {"src": "/shared/b.png", "type": "image/png"},
                    {"src": cdn + "/logo-512.png", "purpose": "any"},
                    {"src": "favicon.ico", "sizes": "32x32 16x16"},
                ],
            },
            "/query/m.json": {
                "name": "Query",
                "start_url": "/query/?a=1&b=2#top",
                "icons": [{"src": "/shared/b.png"}],
            },
            "/skips/m.json": {
                "name": "Skips",
                "start_url": ".",
                "icons": [
                    {"src": "page.png"},
                    {"src": "big.png"},
                    {"src": "huge.png"},
                    {"src": "good.png"},
                ],
            },
            "/no-icons/m.json": {"name": "None", "icons": [{"src": "/skips/page.png"}]},
        }
        routes = {path: data(body) for path, body in cls.files.items()}
        routes.update(
            {
                path: data(json.dumps(m).encode(), "application/manifest+json")
                for path, m in manifests.items()
            }
        )
        routes.update(
            {
                "/full/": page("<title>Full</title><LINK REL=Manifest HREF=manifest.json>"),
                "/query/": page("<link rel='icon manifest' href='/query/m.json'>"),
                "/moved": redirect("/full/"),
                "/to-http": redirect(http_ + "/full/"),
                "/404/": page('<link rel="manifest" href="missing.json">'),
                "/plain/": page(
                    "<title> Plain \n Site </title>"
                    '<link rel="apple-touch-icon" href="touch.png" sizes="180x180">'
                ),
                "/skips/": page('<link rel="manifest" href="m.json">'),
                "/no-icons/": page('<link rel="manifest" href="m.json">'),
                "/bad-json/": page('<link rel="manifest" href="m.json">'),
                "/bad-json/m.json": data(b'{"name": "x",', "application/json"),
                "/not-html/": data(b'{"name": "x"}', "application/json"),
            }
        )
        for hop in range(1, 8):
            routes["/loop/%d" % hop] = redirect("/loop/%d" % (hop + 1))
        routes["/loop/8"] = page("<title>Far</title>")
        cls.site.routes = routes
        cls.cdn.routes = {"/logo-512.png": data(cls.files["/logo-512.png"])}
        cls.plain.routes = {"/full/": page("<title>Plain http</title>")}

    @classmethod
    def tearDownClass(cls):
        for server in (cls.site, cls.cdn, cls.plain):
            server.shutdown()
        shutil.rmtree(cls.work)

    def run_import(self, url, target, *options, ca=True):
        args = [sys.executable, IMPORT, *options]
        if ca:
            args += ["--ca-file", self.ca]
        done = subprocess.run(args + [url, target], capture_output=True, text=True, check=False)
        return done.returncode, done.stdout, done.stderr

    def folder(self):
        return tempfile.mkdtemp(dir=self.work) + "/brand"

    def manifest(self, target):
        with open(os.path.join(target, "manifest.json"), encoding="utf-8") as f:
            return json.load(f)

    def test_sites(self):
        site, cdn, http_ = (self.origins[k] for k in ("site", "cdn", "http"))
        # path or address; options; None for success or a piece of the refusal; the start
        # address and the icons (local name: the address served) on success
        full_icons = {
            "icons/1-64x64.png": "/full/icons/a.png",
            "icons/2-192x192.png": "/shared/b.png",
            "icons/3-512x512.png": "/logo-512.png",
            "icons/4-32x32.ico": "/full/favicon.ico",
        }
        cases = [
            ("/full/", (), None, site + "/full/?source=pwa", full_icons),
            ("/moved", (), None, site + "/full/?source=pwa", full_icons),
            (
                "/query/",
                (),
                None,
                site + "/query/?a=1&b=2#top",
                {"icons/1-192x192.png": "/shared/b.png"},
            ),
            (
                "/plain/",
                (),
                None,
                site + "/plain/",
                {"icons/1-48x48.ico": "/favicon.ico", "icons/2-180x180.png": "/plain/touch.png"},
            ),
            ("/skips/", (), None, site + "/skips/", {"icons/4-96x96.png": "/skips/good.png"}),
            ("/to-http", (), http_ + "/full/", None, None),
            (
                http_ + "/full/",
                (),
                '"%s/full/" cannot be imported: it is not an https address' % http_,
                None,
                None,
            ),
            ("/full/", ("untrusted",), "certificate", None, None),
            ("/404/", (), "404", None, None),
            ("/no-icons/", (), "No usable icon", None, None),
            ("/bad-json/", (), "is not a JSON object", None, None),
            ("/not-html/", (), "is not HTML", None, None),
            ("/loop/1", (), "redirect", None, None),
        ]
        for where, options, refusal, start, icons in cases:
            with self.subTest(site=where, options=options):
                url = where if "://" in where else site + where
                target = self.folder()
                before = len(self.plain.asked)
                status, out, err = self.run_import(url, target, ca="untrusted" not in options)
                if refusal:
                    self.assertNotEqual(status, 0, out)
                    self.assertIn(refusal, err)
                    self.assertFalse(os.path.exists(target))
                    self.assertEqual(os.listdir(os.path.dirname(target)), [], "left behind")
                    self.assertEqual(self.plain.asked[before:], [], "it asked over http")
                    if "untrusted" in options:
                        self.assertIn(url, err)
                    continue
                self.assertEqual(status, 0, err)
                self.assertEqual(
                    out.splitlines()[0],
                    "Imported %s into %s" % (url if where != "/moved" else site + "/full/", target),
                )
                manifest = self.manifest(target)
                self.assertEqual(manifest["start_url"], start)
                self.assertEqual([i["src"] for i in manifest["icons"]], list(icons))
                rows = {}
                with open(os.path.join(target, "sources.tsv"), encoding="utf-8") as f:
                    for line in f.read().splitlines()[1:]:
                        name, address, final, size, digest, when = line.split("\t")
                        rows[name] = (final, int(size), digest)
                for local, served in icons.items():
                    with open(os.path.join(target, local), "rb") as f:
                        body = f.read()
                    self.assertEqual(body, self.files[served])
                    self.assertEqual(rows[local][1:], (len(body), hashlib.sha256(body).hexdigest()))
                    self.assertTrue(rows[local][0].endswith(served), rows[local])
                self.assertEqual(
                    sorted(os.listdir(os.path.join(target, "icons"))),
                    sorted(n.split("/")[1] for n in icons),
                )
                self.assertIn("cmake --preset cross -C %s/brand.cmake" % target, out)
                self.assertIn("cmake --build --preset cross", out)
                with open(os.path.join(target, "brand.cmake"), encoding="utf-8") as f:
                    self.assertIn(
                        'set(BRINDLEMOOR_MANIFEST "${CMAKE_CURRENT_LIST_DIR}/manifest.json"',
                        f.read(),
                    )
                if where in ("/full/", "/moved"):
                    self.assertEqual(rows["page"][0], site + "/full/")
                    with open(os.path.join(target, "original-manifest.json"), "rb") as f:
                        self.assertEqual(json.loads(f.read())["start_url"], "./?source=pwa")
                    self.assertEqual(manifest["name"], "Full App")
                    self.assertEqual(manifest["display"], "standalone")
                if where == "/plain/":
                    self.assertEqual(manifest["name"], "Plain Site")
                    self.assertFalse(os.path.exists(os.path.join(target, "original-manifest.json")))
                if where == "/skips/":
                    for piece in (
                        'icon 1 ("%s/skips/page.png") is skipped: it is not a PNG' % site,
                        'icon 2 ("%s/skips/big.png") is skipped' % site,
                        'icon 3 ("%s/skips/huge.png") is skipped: it declares 20000 by '
                        "20000" % site,
                    ):
                        self.assertIn(piece, err)

    def build_colours(self, target):
        """The colour in the middle of each icon the build makes from an imported folder."""
        work = tempfile.mkdtemp(dir=self.work)
        made, problem = kit.brand.make_brand(
            {"BRINDLEMOOR_MANIFEST": os.path.join(target, "manifest.json")}, SOURCE_DIR, work
        )
        self.assertEqual(problem, "")
        return {
            size: middle(os.path.join(work, "icons", "icon-%d.png" % size))[0]
            for size in kit.icons.ICON_SIZES
        }, made

    def assertNear(self, got, want):
        """Colours alike within what lossy forms and scaling change."""
        for size in want:
            for shift in (24, 16, 8, 0):
                self.assertLessEqual(
                    abs((got[size] >> shift & 255) - (want[size] >> shift & 255)),
                    8,
                    "%d: %08X, not %08X" % (size, got[size], want[size]),
                )

    def test_page_forms(self):
        """Pages as sites ship them: data: manifests, data: icons and every icon form,
        each judged by the colours of the icons the build makes."""
        site = self.origins["site"]
        forge = json.dumps(
            {
                "name": "Forge",
                "start_url": site + "/forge/?from=pwa",
                "icons": [{"src": "relative-192.png"}, {"src": site + "/forms/red-64.png"}],
            }
        ).encode()
        percent = json.dumps(
            {
                "name": "Percent",
                "start_url": "./",
                "icons": [{"src": data_url(png(48, GREEN), "image/png")}],
            }
        ).encode()
        frames = json.dumps(
            {
                "name": "Frames",
                "start_url": "/frames/",
                "icons": [{"src": "bits.ico"}, {"src": "logo.gif"}, {"src": "photo.jpg"}],
            }
        ).encode()
        forms = json.dumps(
            {
                "name": "Forms",
                "start_url": "/png-forms/",
                "icons": [
                    {"src": "palette.png"},
                    {"src": "deep.png"},
                    {"src": "laced.png"},
                    {"src": "anim.png"},
                ],
            }
        ).encode()
        self.site.routes.update(
            {
                "/forge/": page(
                    '<link rel="manifest" href="%s">' % data_url(forge, "application/json")
                ),
                "/forms/red-64.png": data(png(64, RED)),
                "/pct/": page(
                    '<link rel="manifest" href="%s">'
                    % data_url(percent, "application/manifest+json;charset=utf-8", False)
                ),
                "/fav/": page('<link rel="icon" href="favicon.ico">'),
                "/fav/favicon.ico": data(ico([(16, bmp_frame(16, GREEN, mask=False))])),
                "/frames/": page('<link rel="manifest" href="m.json">'),
                "/frames/m.json": data(frames, "application/json"),
                "/frames/bits.ico": data(
                    ico([(16, bmp_frame(16, RED, bits=1)), (32, bmp_frame(32, BLUE, bits=8))])
                ),
                "/frames/logo.gif": data(pillow(GOLD, 48, "GIF")),
                "/frames/photo.jpg": data(pillow(GREY, 256, "JPEG", quality=95)),
                "/png-forms/": page('<link rel="manifest" href="m.json">'),
                "/png-forms/m.json": data(forms, "application/json"),
                "/png-forms/palette.png": data(png(16, GOLD, kind=3)),
                "/png-forms/deep.png": data(png(32, GREEN, depth=16)),
                "/png-forms/laced.png": data(png(48, BLUE, interlace=1)),
                "/png-forms/anim.png": data(apng(RED, GREEN, 256)),
            }
        )
        # page; the start address; colours per size; pieces of the warnings
        cases = [
            (
                "/forge/",
                site + "/forge/?from=pwa",
                {16: RED, 32: RED, 48: RED, 256: RED},
                ['icon 1 ("relative-192.png") is skipped: it is relative'],
            ),
            (
                "/pct/",
                site + "/pct/",
                {16: GREEN, 32: GREEN, 48: GREEN, 256: GREEN},
                ['start_url "./" is not used'],
            ),
            ("/fav/", site + "/fav/", {16: GREEN, 32: GREEN, 48: GREEN, 256: GREEN}, []),
            ("/frames/", site + "/frames/", {16: RED, 32: BLUE, 48: GOLD, 256: GREY}, []),
            ("/png-forms/", site + "/png-forms/", {16: GOLD, 32: GREEN, 48: BLUE, 256: RED}, []),
        ]
        for where, start, colours, warned in cases:
            with self.subTest(site=where):
                target = self.folder()
                status, out, err = self.run_import(site + where, target)
                self.assertEqual(status, 0, err)
                manifest = self.manifest(target)
                self.assertEqual(manifest["start_url"], start)
                for piece in warned:
                    self.assertIn(piece, err)
                got, _ = self.build_colours(target)
                self.assertNear(got, colours)
                with open(os.path.join(target, "sources.tsv"), encoding="utf-8") as f:
                    rows = f.read()
                self.assertNotIn("base64,", rows, "a data: address is recorded whole")
                if where == "/forge/":
                    with open(os.path.join(target, "original-manifest.json"), "rb") as f:
                        self.assertEqual(f.read(), forge)
                    self.assertIn("original-manifest.json\tdata:application/json\t", rows)
                if where == "/pct/":
                    self.assertIn("\tdata:image/png\t", rows)

    def test_hostile_sites(self):
        """Answers and pages made to break an import: each ends in the import's own message
        or a warning, never a traceback, a raw control character or a folder left behind;
        the slow ones end within the request's bound."""
        site = self.origins["site"]
        icon = '<link rel="icon" href="/shared/b.png">'
        deep = data(b"[" * 100000 + b"]" * 100000, "application/json")
        self.site.routes.update(
            {
                "/h/trickle/": trickle(b"<!doctype html><title>Slow</title>" * 4, 0.5),
                "/h/continue/": raw(*[b"HTTP/1.1 100 Continue\r\n\r\n"] * 200, pause=0.5),
                "/h/cut/": raw(
                    b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 500"
                    b"\r\n\r\n<!doctype html><title>Cut</title>"
                ),
                "/h/chunked/": raw(
                    b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: "
                    b"chunked\r\n\r\n10\r\n<!doctype html>\r\nzz\r\n"
                ),
                "/h/rlo/": page("<title>Notes \u202etxt.exe</title>" + icon),
                "/h/escape/": page("<title>\x1b[2J\x1b]0;owned\x07Tools</title>" + icon),
                "/h/idna/": (
                    200,
                    {"Content-Type": "text/html; charset=idna"},
                    b"<!doctype html><title>Idna</title>" + icon.encode(),
                ),
                "/h/ie/": page("<![ if IE ]><title>Old IE</title><![ endif ]>" + icon),
                "/h/base/": page(
                    '<base href="https://[zz/"><title>Base</title>'
                    + icon
                    + '<link rel="icon" href="//[zz/x.png">'
                ),
                "/h/deep/": page('<link rel="manifest" href="deep.json">'),
                "/h/deep/deep.json": deep,
                "/h/surrogate/": page('<link rel="manifest" href="m.json">'),
                "/h/surrogate/m.json": data(
                    b'{"name": "Tide", "description": "a\\ud800b", '
                    b'"start_url": "/h/surrogate/", "icons": '
                    b'[{"src": "/shared/b.png"}]}',
                    "application/json",
                ),
                "/h/bad-name/": page('<link rel="manifest" href="m.json">'),
                "/h/bad-name/m.json": data(
                    b'{"name": "Tide\\udc00", "start_url": "/h/bad-name/", '
                    b'"icons": [{"src": "/shared/b.png"}]}',
                    "application/json",
                ),
                "/h/long/": page('<link rel="manifest" href="m.json">'),
                "/h/long/m.json": data(
                    json.dumps(
                        {
                            "name": "Long",
                            "start_url": "/" + "a" * 900000,
                            "icons": [{"src": "/shared/b.png"}],
                        }
                    ).encode(),
                    "application/json",
                ),
                # 2 MiB of end tags that never close, which Python's parser read in time
                # growing with the square of their number.
                "/h/brackets/": (
                    200,
                    {"Content-Type": "text/html"},
                    b"<!doctype html><html><head>" + b"</" * (kit.page.PAGE_LIMIT // 2 - 20),
                ),
                "/h/long-name/": page('<link rel="manifest" href="m.json">'),
                "/h/long-name/m.json": data(
                    json.dumps(
                        {"name": "N" * 900000, "icons": [{"src": "/shared/b.png"}]}
                    ).encode(),
                    "application/json",
                ),
                # The manifest link after 1.9 MB of the head: read, not taken for a page
                # without one.
                "/h/long-head/": page(
                    "<meta name=x content='%s'>" % ("x" * 1900000)
                    + '<link rel="manifest" href="/query/m.json">'
                ),
                "/h/svgs/": page(
                    '<link rel="icon" href="cut.svg"><link rel="icon" href="bomb.svg">'
                    '<link rel="icon" href="/shared/b.png">'
                ),
                "/h/svgs/cut.svg": data(svg(GREEN)[:40], "image/svg+xml"),
                "/h/svgs/bomb.svg": data(entity_bomb(), "image/svg+xml"),
                "/h/frame/": page('<link rel="icon" href="f.ico">'),
                "/h/frame/f.ico": data(
                    ico(
                        [
                            (32, png(32, GOLD)),
                            (
                                0,
                                struct.pack(
                                    "<IiiHHIIiiII", 40, 65535, 131070, 1, 32, 0, 0, 0, 0, 0, 0
                                )
                                + bytes(64),
                            ),
                        ]
                    )
                ),
            }
        )
        bound = kit.fetch.REQUEST_SECONDS
        # page, options, a piece of the refusal (None: it imports) and of what it says
        cases = [
            ("/h/trickle/", (), "was not answered in full within %d s" % bound, "/h/trickle/"),
            ("/h/continue/", (), "was not answered in full within %d s" % bound, "/h/continue/"),
            ("/h/cut/", (), "broke off after", "/h/cut/"),
            ("/h/chunked/", (), "broke off", "/h/chunked/"),
            ("/h/rlo/", (), "U+202E RIGHT-TO-LEFT OVERRIDE", "--display-name"),
            ("/h/rlo/", ("--display-name", "Notes"), None, "set(BRINDLEMOOR_DISPLAY_NAME"),
            ("/h/escape/", (), "U+001B", "U+0007"),
            ("/h/idna/", (), None, "Idna"),
            ("/h/ie/", (), None, "Old IE"),
            ("/h/base/", (), None, "<base href> is not used"),
            ("/h/deep/", (), "nested too deeply", "deep.json"),
            ("/h/surrogate/", (), None, "Tide"),
            ("/h/bad-name/", (), "U+DC00, a lone surrogate", "--display-name"),
            ("/h/long/", (), None, " characters) is not on the page's origin"),
            ("/h/brackets/", (), None, "the page gives no name"),
            ("/h/long-name/", (), None, "NNN... (900000 characters)"),
            ("/h/long-head/", (), None, "name     Query"),
            (
                "/h/svgs/",
                (),
                None,
                'cut.svg") is skipped: it is not well-formed XML: unclosed token',
            ),
            (
                "/h/svgs/",
                (),
                None,
                "is skipped: it is not well-formed XML: limit on input " "amplification factor",
            ),
            (
                "/h/frame/",
                (),
                None,
                "frame 2 (bitmap) declares 65535 by 65535 pixels, which its "
                "104 bytes cannot hold; skipped",
            ),
        ]
        # Cases whose time has a tighter bound than a request's.
        quick = {"/h/brackets/": 20}
        started = time.monotonic()
        runs = []
        for where, options, refusal, said in cases:
            target = self.folder()
            args = [sys.executable, IMPORT, "--ca-file", self.ca, *options, site + where, target]
            runs.append(
                (
                    where,
                    options,
                    refusal,
                    said,
                    target,
                    time.monotonic(),
                    subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE),
                )
            )
        # Each run's own time: when it ended, seen by polling them all (their output is
        # far below what a pipe holds).
        ended = {}
        while len(ended) < len(runs) and time.monotonic() - started < kit.fetch.IMPORT_SECONDS:
            for number, run in enumerate(runs):
                if number not in ended and run[-1].poll() is not None:
                    ended[number] = time.monotonic()
            time.sleep(0.05)
        for number, (where, options, refusal, said, target, begun, run) in enumerate(runs):
            out, err = run.communicate(timeout=60)
            took = ended.get(number, time.monotonic()) - begun
            out, err = out.decode("utf-8"), err.decode("utf-8")
            with self.subTest(site=where, options=options):
                self.assertNotIn("Traceback", err)
                for c in out + err:
                    self.assertFalse(
                        c != "\n" and (ord(c) < 32 or 0x7F <= ord(c) < 0xA0 or c in "\u202e\u2066"),
                        repr(c),
                    )
                self.assertLess(max(len(line) for line in (out + err).splitlines()), 2000)
                self.assertLess(
                    took, quick.get(where, kit.fetch.REQUEST_SECONDS + 20), "the bound held"
                )
                if refusal:
                    self.assertNotEqual(run.returncode, 0, out)
                    self.assertIn(refusal, err)
                    self.assertIn(said, err)
                    self.assertEqual(os.listdir(os.path.dirname(target)), [], "left behind")
                    continue
                self.assertEqual(run.returncode, 0, err)
                with open(os.path.join(target, "brand.cmake"), encoding="utf-8") as f:
                    settings = f.read()
                self.assertIn(said, out + err + settings)
                self.assertEqual(sorted(os.listdir(os.path.dirname(target))), ["brand"])
                if where == "/h/surrogate/":
                    self.assertEqual(self.manifest(target)["description"], "a\ud800b")
                    self.assertEqual(
                        self.build_colours(target)[1].values["brandDisplayName"], "Tide"
                    )
        self.assertLess(time.monotonic() - started, kit.fetch.IMPORT_SECONDS)

    def test_a_ca_file_that_holds_no_certificate(self):
        bad = os.path.join(self.work, "not-a-bundle.pem")
        with open(bad, "w", encoding="ascii") as f:
            f.write("not a certificate\n")
        target = self.folder()
        status, _, err = self.run_import(
            self.origins["site"] + "/full/", target, "--ca-file", bad, ca=False
        )
        self.assertNotEqual(status, 0)
        self.assertIn("is not a PEM bundle of certificates", err)
        self.assertNotIn("Traceback", err)
        self.assertFalse(os.path.exists(target))

    def test_existing_folder(self):
        site = self.origins["site"]
        target = self.folder()
        os.makedirs(target)
        with open(os.path.join(target, "mine.txt"), "w", encoding="utf-8") as f:
            f.write("keep me")
        # A folder of the user's own is never replaced, --force or not.
        for force in ([], ["--force"]):
            status, _, err = self.run_import(site + "/full/", target, *force)
            self.assertEqual(status, 1, err)
            self.assertIn("is not a brand folder import-site made", err)
            self.assertEqual(os.listdir(target), ["mine.txt"])
        # One that import-site made is replaced with --force only, and only by an import that
        # succeeds.
        made = self.folder()
        status, _, err = self.run_import(site + "/full/", made)
        self.assertEqual(status, 0, err)
        before = tree(made)
        status, _, err = self.run_import(site + "/full/", made)
        self.assertEqual(status, 1, err)
        self.assertIn("--force", err)
        status, _, err = self.run_import(site + "/404/", made, "--force")
        self.assertEqual(status, 1, err)
        self.assertEqual(tree(made), before)
        status, _, err = self.run_import(site + "/full/", made, "--force")
        self.assertEqual(status, 0, err)
        self.assertEqual(self.manifest(made)["name"], "Full App")
        self.assertEqual(sorted(os.listdir(os.path.dirname(made))), ["brand"])


def tree(folder):
    """Every file below `folder` and its bytes."""
    found = {}
    for where, _, files in os.walk(folder):
        for file in files:
            with open(os.path.join(where, file), "rb") as f:
                found[os.path.relpath(os.path.join(where, file), folder)] = f.read()
    return found


if __name__ == "__main__":
    unittest.main()
