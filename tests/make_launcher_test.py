#!/usr/bin/python3
"""scripts/make-launcher as a user runs it: from a site's address (a local https site with a
throwaway CA), from the brand folder that run kept, and from a manifest on disk, to the
artefacts and their checksums; and the ways it must refuse, each naming its step and
leaving the output folder as it was."""

import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests"))
from support.images import GREEN, RED, png  # noqa: E402
from support.https import data, make_ca, page, serve  # noqa: E402

sys.path.insert(0, SOURCE_DIR)
import kit.options  # noqa: E402
import kit.settings  # noqa: E402

MAKE = os.path.join(SOURCE_DIR, "scripts", "make-launcher")
FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures", "manifest")
# Fixed times, so that two runs from the same inputs give the same packages.
ENVIRONMENT = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
# The checkout docs/guide.md shows its run in.
GUIDE_CHECKOUT = "/home/you/brindlemoor"
# Whether this machine builds for ARM64 (Debian 12's clang-16; Debian 13 has none).
ARM64_TOOLS = not kit.options.arm64_lacking()


def run(*args, env=ENVIRONMENT, arch="x64", cwd=None):
    """make-launcher for x64 alone, unless `arch` names another choice (None: the default)."""
    chosen = ("--arch", arch) if arch else ()
    done = subprocess.run(
        [sys.executable, MAKE, *chosen, *args],
        capture_output=True,
        text=True,
        check=False,
        env=env,
        cwd=cwd,
    )
    return done.returncode, done.stdout, done.stderr


def sums(folder):
    with open(os.path.join(folder, "SHA256SUMS"), encoding="ascii") as f:
        return dict(reversed(line.split("  ")) for line in f.read().splitlines())


class MakeLauncher(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="make-launcher-test-")
        cls.ca, cert, key = make_ca(cls.work)
        cls.site = serve(cert, key)
        manifest = {
            "name": "Made Site",
            "short_name": "MadeSite",
            "start_url": "/app/",
            "icons": [{"src": "/icons/64.png"}, {"src": "/icons/512.png"}],
        }
        cls.site.routes = {
            "/app/": page('<link rel="manifest" href="/manifest.json">'),
            "/manifest.json": data(json.dumps(manifest).encode(), "application/json"),
            "/icons/64.png": data(png(64, RED)),
            "/icons/512.png": data(png(512, GREEN)),
        }
        cls.url = "https://127.0.0.1:%d/app/" % cls.site.server_port
        cls.builds = []

    @classmethod
    def tearDownClass(cls):
        cls.site.shutdown()
        shutil.rmtree(cls.work)
        for name in cls.builds:
            shutil.rmtree(os.path.join(SOURCE_DIR, "build", "brands", name), ignore_errors=True)

    def out(self):
        return tempfile.mkdtemp(dir=self.work)

    def assertArtefacts(self, out, name, version, said, arches=("x64",)):
        files = {
            "x64": [
                "%s.exe" % name,
                "%s-%s-x64.msi" % (name, version),
                "%s-%s-x64-machine.msi" % (name, version),
                "%s-%s-win64.zip" % (name, version),
            ],
            "arm64": [
                "%s-arm64.exe" % name,
                "%s-%s-arm64.msi" % (name, version),
                "%s-%s-arm64-machine.msi" % (name, version),
                "%s-%s-arm64.zip" % (name, version),
            ],
        }
        files = [file for arch in arches for file in files[arch]]
        listed = sums(out)
        self.assertEqual(sorted(listed), sorted(files))
        for file, digest in listed.items():
            with open(os.path.join(out, file), "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest)
            self.assertIn(file, said)
            self.assertIn(digest, said)
        for step in ("configure", "build", "package"):
            self.assertRegex(said, r"(?m)^%s +[0-9.]+ s  " % step)

    def assertArchitectures(self, out, name, version):
        """Each executable is an image for its machine, each package carries its platform,
        and each ZIP ships its architecture's executable."""
        for exe, machine, template, stem in (
            (f"{name}.exe", 0x8664, "x64;1033", f"{name}-{version}-win64"),
            (f"{name}-arm64.exe", 0xAA64, "Arm64;1033", f"{name}-{version}-arm64"),
        ):
            arch = "arm64" if machine == 0xAA64 else "x64"
            with open(os.path.join(out, exe), "rb") as f:
                image = f.read()
            header = int.from_bytes(image[0x3C:0x40], "little")
            self.assertEqual(int.from_bytes(image[header + 4 : header + 6], "little"), machine, exe)
            for package in (f"{name}-{version}-{arch}.msi", f"{name}-{version}-{arch}-machine.msi"):
                info = subprocess.run(
                    ["msiinfo", "suminfo", os.path.join(out, package)],
                    capture_output=True, text=True, errors="replace", check=True,
                ).stdout  # fmt: skip
                self.assertIn(f"Template: {template}\n", info, package)
            with zipfile.ZipFile(os.path.join(out, stem + ".zip")) as archive:
                self.assertEqual(archive.read(f"{name}.exe"), image, stem)
        # One product per scope, whatever the architecture: the same UpgradeCode, and an
        # upgrade rule that takes the other architecture's package of the same version.
        for scope in ("", "-machine"):
            codes, rules = set(), set()
            for arch in ("x64", "arm64"):
                package = os.path.join(out, f"{name}-{version}-{arch}{scope}.msi")
                tables = {
                    table: subprocess.run(
                        ["msiinfo", "export", package, table],
                        capture_output=True,
                        text=True,
                        errors="replace",
                        check=True,
                    ).stdout  # fmt: skip
                    for table in ("Property", "Upgrade")
                }
                codes.add(re.search(r"\nUpgradeCode\t(\S+)", tables["Property"]).group(1))
                rules.add(re.search(r"\n(\{[^\t]+\})\t[^\t]*\t([^\t]*)\t[^\t]*\t513\t",
                                    tables["Upgrade"]).groups())  # fmt: skip
            self.assertEqual(len(codes), 1, codes)
            self.assertEqual(rules, {(codes.pop(), f"{version}.0")}, scope)

    def test_from_an_address_then_offline_from_the_brand_it_kept(self):
        """By default both architectures, each built and packaged, in one set."""
        self.builds.append("MadeSite")
        out = self.out()
        status, said, err = run(
            "--ca-file", self.ca, "--name", "MadeSite", "--out", out, self.url, arch=None
        )
        arches = ("x64", "arm64")
        if not ARM64_TOOLS:
            # Where Debian has no clang-16 (Debian 13), the default is refused before the build.
            self.assertEqual(status, 1, err)
            self.assertRegex(err, r"--arch all builds for ARM64, .* give --arch x64\n$")
            self.assertEqual(os.listdir(out), [])
            arches = ("x64",)
            status, said, err = run(
                "--ca-file", self.ca, "--name", "MadeSite", "--out", out, self.url
            )
        self.assertEqual(status, 0, err)
        self.assertRegex(said, r"(?m)^import +[0-9.]+ s  ")
        self.assertArtefacts(out, "MadeSite", "1.0.0", said, arches)
        if ARM64_TOOLS:
            self.assertArchitectures(out, "MadeSite", "1.0.0")
        self.assertTrue(os.path.isfile(os.path.join(out, "brand", "manifest.json")))
        first = sums(out)
        # The same build again from the kept brand folder, with the site gone from reach.
        again = self.out()
        status, said, err = run(
            "--brand", os.path.join(out, "brand"), "--name", "MadeSite", "--out", again,
            arch="all" if ARM64_TOOLS else "x64",
        )  # fmt: skip
        self.assertEqual(status, 0, err)
        self.assertNotIn("import", said)
        self.assertEqual(sums(again), first, "the same inputs give the same bytes")
        # Without SOURCE_DATE_EPOCH the time comes from the brand folder: the same bytes again.
        unset = {k: v for k, v in ENVIRONMENT.items() if k != "SOURCE_DATE_EPOCH"}
        runs = []
        for _ in range(2):
            again = self.out()
            status, _, err = run(
                "--brand",
                os.path.join(out, "brand"),
                "--name",
                "MadeSite",
                "--out",
                again,
                env=unset,
            )
            self.assertEqual(status, 0, err)
            runs.append(sums(again))
        self.assertEqual(runs[0], runs[1])

    def test_from_a_manifest_with_settings(self):
        self.builds.append("MadeHarbour")
        out = self.out()
        status, said, err = run(
            "--manifest",
            os.path.join(FIXTURES, "app.webmanifest"),
            "--manifest-url",
            "https://harbour.example/app/manifest.webmanifest",
            "--name",
            "MadeHarbour",
            "--version",
            "2.3.4.5",
            "--desktop-shortcut",
            "ON",
            "--out",
            out,
        )
        self.assertEqual(status, 0, err)
        self.assertArtefacts(out, "MadeHarbour", "2.3.4", said)
        msi = os.path.join(out, "MadeHarbour-2.3.4-x64.msi")
        table = subprocess.run(
            ["msiinfo", "export", msi, "CustomAction"], capture_output=True, text=True, check=True
        ).stdout
        self.assertRegex(table, r"DefaultDesktopShortcut\t\d+\tDESKTOP_SHORTCUT\t1")

    def test_refusals(self):
        self.builds.append("MadeRefused")
        manifest = os.path.join(FIXTURES, "app.webmanifest")
        base = [
            "--manifest",
            manifest,
            "--manifest-url",
            "https://harbour.example/app/manifest.webmanifest",
            "--name",
            "MadeRefused",
        ]
        # arguments; exit status; a piece of what it says
        cases = [
            ([], 2, "give exactly one of URL, --brand DIR and --manifest FILE"),
            ([self.url, "--brand", self.work], 2, "not URL and --brand"),
            (["--frobnicate", self.url], 2, "unrecognized arguments: --frobnicate"),
            (["--brand", self.work], 2, "holds no brand.cmake"),
            (["--manifest-url", "https://x.example/m.json", self.url], 2, "with --manifest only"),
            (
                base + ["--version", "1.0"],
                1,
                'the configure step failed:\n  BRINDLEMOOR_VERSION is "1.0", which is not four',
            ),
            (base + ["--desktop-shortcut", "maybe"], 1, "BRINDLEMOOR_DESKTOP_SHORTCUT is "),
            (["http://127.0.0.1:1/app/"], 1, 'the import step failed:\n  "http://127.0.0.1:1'),
            (["--ca-file", self.ca, self.url + "missing/"], 1, "the import step failed"),
        ]
        for args, want, piece in cases:
            with self.subTest(args=args):
                out = self.out()
                with open(os.path.join(out, "keep.txt"), "w", encoding="utf-8") as f:
                    f.write("mine")
                status, said, err = run(*args, "--out", out)
                self.assertEqual(status, want, said + err)
                self.assertIn(piece, err)
                self.assertNotIn("Traceback", err)
                self.assertEqual(os.listdir(out), ["keep.txt"], "the output folder changed")
        # an output folder that cannot be made: refused before anything is built
        status, said, err = run(*base, "--out", "/proc/make-launcher-test")
        self.assertEqual(status, 1, err)
        self.assertIn('make-launcher: --out "/proc/make-launcher-test" cannot be made', err)
        self.assertNotIn("configure", said)
        self.assertNotIn("Traceback", err)

    def test_names_that_are_paths_are_refused_before_anything_is_made(self):
        """A --name is checked before it is joined with anything: no folder is made, cleared
        or written for it, wherever it points."""
        project = os.path.join(self.work, "project")
        for folder in ("package-notes", "brand-assets"):
            os.makedirs(os.path.join(project, folder), exist_ok=True)
            with open(os.path.join(project, folder, "keep.txt"), "w", encoding="utf-8") as f:
                f.write("mine")
        brands = os.path.join(SOURCE_DIR, "build", "brands")
        before = sorted(os.listdir(brands)) if os.path.isdir(brands) else []
        base = ["--manifest", os.path.join(FIXTURES, "app.webmanifest")]
        for name in (project, "../..", "..", "a/b", "", "CON", "x" * 65, "-lead", "näme"):
            with self.subTest(name=name):
                out = self.out()
                status, said, err = run(*base, f"--name={name}", "--out", out)
                self.assertEqual(status, 2, said + err)
                self.assertIn("--name", err)
                self.assertIn("is refused: it must be 1 to 64 ASCII letters", err)
                self.assertEqual(os.listdir(out), [])
                self.assertEqual(sorted(os.listdir(project)), ["brand-assets", "package-notes"])
                self.assertEqual(
                    sorted(os.listdir(brands)) if os.path.isdir(brands) else [], before
                )

    def test_messages_of_a_failing_step_and_a_closed_pipe(self):
        self.builds.append("MadeMessages")
        base = [
            "--manifest",
            os.path.join(FIXTURES, "app.webmanifest"),
            "--manifest-url",
            "https://harbour.example/app/manifest.webmanifest",
            "--name",
            "MadeMessages",
        ]
        build = os.path.join(SOURCE_DIR, "build", "brands", "MadeMessages")
        # an output folder inside the brand's own build folder
        status, said, err = run(*base, "--out", os.path.join(build, "dist"))
        self.assertEqual(status, 2, said + err)
        self.assertIn("is inside the build folder", err)
        # a reader of the output that goes after the first line: the run completes quietly
        out = self.out()
        done = subprocess.run(
            f"'{sys.executable}' '{MAKE}' {' '.join(base)} --out '{out}' | head -1",
            shell=True, capture_output=True, text=True, env=ENVIRONMENT,
            executable="/bin/bash",
        )  # fmt: skip
        self.assertEqual(done.stdout.count("\n"), 1, done.stdout)
        self.assertEqual(done.stderr, "")
        self.assertIn("MadeMessages.exe", os.listdir(out))
        # a signing command that fails: the kit's line and the command's own words, the rest
        # in the log it names
        status, said, err = run(
            *base, "--sign-command", "sh -c 'echo the signer says no >&2; exit 4' {file}",
            "--out", self.out(),
        )  # fmt: skip
        self.assertEqual(status, 1, said + err)
        self.assertIn("the package+sign step failed", err)
        self.assertIn("the signer says no", err)
        for noise in ("FAILED:", "ninja:", "-m kit.sign", "&&"):
            self.assertNotIn(noise, err)
        log = os.path.join(build, "make-launcher.log")
        self.assertIn(f'"{log}"', err)
        with open(log, encoding="utf-8") as f:
            self.assertIn("FAILED:", f.read())

    def test_the_guides_run_prints_what_the_guide_shows(self):
        """The run docs/guide.md shows, run as written: the same lines, but for times,
        digests, the ZIPs' sizes and the folders of this checkout (the guide shows a
        checkout in GUIDE_CHECKOUT)."""
        if not ARM64_TOOLS:
            self.skipTest("the guide's run builds for ARM64, which needs clang-16")
        with open(os.path.join(SOURCE_DIR, "docs", "guide.md"), encoding="utf-8") as f:
            shown = f.read().split("```text\n$ ", 1)[1].split("```", 1)[0]
        command, _, printed = shown.partition("\nconfigure")
        printed = "configure" + printed
        self.builds.append("ArchTry")
        out = self.out()
        args = shlex.split(command.replace("\\\n", " "))[1:]
        args[args.index("--out") + 1] = out
        status, said, err = run(*args, arch=None, env=dict(os.environ), cwd=SOURCE_DIR)
        self.assertEqual(status, 0, err)

        def plain(text, folders):
            for folder, name in folders:
                text = text.replace(folder, name)
            text = re.sub(r" +[0-9]+\.[0-9] s\b", " T s", text)
            # The ZIPs hold README.md, whose every edit changes their size.
            text = re.sub(r"(\.zip +)[0-9]+ bytes", r"\1N bytes", text)
            return re.sub(r"\b[0-9a-f]{64}\b", "DIGEST", text).splitlines()

        self.maxDiff = None
        self.assertEqual(
            plain(said, [(out, "OUT"), (SOURCE_DIR, "SOURCE")]),
            plain(printed, [(f"{GUIDE_CHECKOUT}/dist/try", "OUT"), (GUIDE_CHECKOUT, "SOURCE")]),
        )

    def test_help(self):
        status, said, _ = run("--help")
        self.assertEqual(status, 0)
        for option in ["--brand", "--ca-file", "--out", "examples:"] + [
            s.option for s in kit.settings.SETTINGS if s.option
        ]:
            self.assertIn(option, said)

    def test_the_settings_are_named_alike_everywhere(self):
        """CMake's cache variables and make-launcher's options are the kit's table of settings,
        each with its kind and its help."""
        build = os.path.join(self.work, "settings-build")
        done = subprocess.run(
            [
                "cmake",
                "-S",
                SOURCE_DIR,
                "-B",
                build,
                "-G",
                "Ninja",
                "-DBUILD_TESTING=OFF",
                "-DCMAKE_TOOLCHAIN_FILE="
                + os.path.join(SOURCE_DIR, "cmake", "mingw-w64-x86_64.cmake"),
            ],
            capture_output=True,
            text=True,
            check=False,
        )
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        listed = subprocess.run(
            ["cmake", "-LH", "-N", build], capture_output=True, text=True, check=True
        ).stdout
        cache = {
            name: (kind, help_)
            for help_, name, kind in re.findall(
                r"(?m)^// (.*)\n(BRINDLEMOOR_[A-Z0-9_]+):([A-Z]+)=", listed
            )
            if help_ != "Path to a program."
        }
        self.assertEqual(cache, {s.name: (s.kind, s.help) for s in kit.settings.BUILD_SETTINGS})
        _, said, _ = run("--help")
        options = set(re.findall(r"(?m)^  (--[a-z0-9-]+)", said))
        self.assertEqual({s.option for s in kit.settings.SETTINGS if s.option} - options, set())


if __name__ == "__main__":
    unittest.main()
