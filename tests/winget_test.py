#!/usr/bin/python3
"""make-launcher --release-url: the package manager's manifests for a table of brands, each
loaded with python3-yaml and validated against the format's published 1.10.0 schemas, and
their facts checked against the packages themselves (sha256 of the file in --out, the
Property table through msiinfo); the refusals, each leaving --out as it was; and both
packages the same bytes with and without the manifests.

    winget_test.py SCHEMAS     (the folder of the 1.10.0 schemas)
"""

import glob
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import jsonschema
import yaml

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, SOURCE_DIR)
import kit.options  # noqa: E402

MAKE = os.path.join(SOURCE_DIR, "scripts", "make-launcher")
# Whether this machine builds for ARM64 (Debian 12's clang-16; Debian 13 has none).
ARM64_TOOLS = not kit.options.arm64_lacking()
ICONS = os.path.join(SOURCE_DIR, "resources")
SCHEMAS = sys.argv[1] if len(sys.argv) > 1 else ""
RELEASE = "https://downloads.example/notes/2.1.0/"
ENVIRONMENT = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
SCHEMA_OF = {
    "version": "manifest.version.1.10.0.json",
    "installer": "manifest.installer.1.10.0.json",
    "defaultLocale": "manifest.defaultLocale.1.10.0.json",
}


def run(*args, arch="x64"):
    """make-launcher for x64 alone unless `arch` names another choice."""
    done = subprocess.run([sys.executable, MAKE, "--arch", arch, *args], capture_output=True,
                          text=True, env=ENVIRONMENT)  # fmt: skip
    return done.returncode, done.stdout, done.stderr


def properties(msi):
    """The package's Property table (msiinfo gives its text as UTF-8)."""
    raw = subprocess.run(["msiinfo", "export", msi, "Property"], capture_output=True,
                         check=True).stdout  # fmt: skip
    rows = raw.decode("utf-8").splitlines()[3:]
    return dict(row.split("\t", 1) for row in rows if "\t" in row)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def tree(folder):
    return {
        os.path.relpath(os.path.join(root, name), folder): sha256(os.path.join(root, name))
        for root, _, names in os.walk(folder)
        for name in names
    }


class Manifests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="winget-test-")
        cls.builds = []

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)
        for name in cls.builds:
            shutil.rmtree(os.path.join(SOURCE_DIR, "build", "brands", name), ignore_errors=True)

    def manifest(self, file, **fields):
        path = os.path.join(self.work, f"{file}.webmanifest")
        with open(path, "w", encoding="utf-8") as f:
            json.dump({"start_url": "https://notes.example/app/?from=pwa", **fields}, f,
                      ensure_ascii=False)  # fmt: skip
        return path

    def make(self, name, manifest, *more, out=None, arch="x64"):
        self.builds.append(name)
        out = out or os.path.join(self.work, f"out-{name}")
        status, said, err = run("--manifest", manifest, "--name", name, "--icon", ICONS,
                                "--out", out, *more, arch=arch)  # fmt: skip
        return status, said, err, out

    def schema(self, kind):
        with open(os.path.join(SCHEMAS, SCHEMA_OF[kind]), encoding="utf-8") as f:
            return json.load(f)

    def test_manifests_match_the_schemas_and_the_packages(self):
        long_text = "A description that runs on. " * 12
        cases = [
            # name, manifest fields, more options, identifier, locale, short description
            ("NotesAscii", {"name": "Notes", "description": "Notes for everyone.", "lang": "en-GB"},
             ["--publisher", "Harbour Works"], "HarbourWorks.NotesAscii", "en-GB",
             "Notes for everyone."),
            ("NotesHe", {"name": "פנקס", "description": "פנקס לכולם", "lang": "he"},
             ["--publisher", "הוצאת הנמל", "--package-id", "Namal.NotesHe"], "Namal.NotesHe",
             "he", "פנקס לכולם"),
            ("NotesJa", {"name": "ノート", "lang": "ja_JP"},
             ["--publisher", "港の出版", "--package-id", "Minato.Notes.Ja", "--description",
              "ノートを皆に"], "Minato.Notes.Ja", "en-US", "ノートを皆に"),
            ("NotesLong", {"name": "Notes Long", "description": long_text},
             ["--publisher", "Café Lünd"], "CafeLund.NotesLong", "en-US", None),
        ]  # fmt: skip
        for name, fields, more, ident, locale, short in cases:
            # One brand for both architectures, where this machine builds for ARM64.
            arches = ("x64", "arm64") if name == "NotesAscii" and ARM64_TOOLS else ("x64",)
            with self.subTest(brand=name):
                status, said, err, out = self.make(
                    name, self.manifest(name, **fields), "--release-url", RELEASE, "--license",
                    "MIT", *more, arch="all" if len(arches) > 1 else "x64")  # fmt: skip
                self.assertEqual(status, 0, err)
                self.check(out, name, ident, locale, short or long_text, err, arches)

    def check(self, out, name, ident, locale, short, err, arches=("x64",)):
        parts = ident.split(".")
        folder = os.path.join(out, "winget", "manifests", ident[0].lower(), *parts)
        (version_dir,) = glob.glob(os.path.join(folder, "*"))
        files = sorted(os.listdir(version_dir))
        self.assertEqual(files, sorted([f"{ident}.yaml", f"{ident}.installer.yaml",
                                        f"{ident}.locale.{locale}.yaml"]))  # fmt: skip
        docs = {}
        for file in files:
            with open(os.path.join(version_dir, file), encoding="utf-8") as f:
                text = f.read()
            doc = yaml.safe_load(text)
            kind = doc["ManifestType"]
            schema = self.schema(kind)
            self.assertEqual(
                text.splitlines()[0], f"# yaml-language-server: $schema={schema['$id']}"
            )
            jsonschema.validate(doc, schema)
            self.assertEqual(doc["ManifestVersion"], "1.10.0")
            docs[kind] = doc
        self.assertEqual(os.path.basename(version_dir), docs["version"]["PackageVersion"])
        sums = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=out, capture_output=True,
                              text=True)  # fmt: skip
        self.assertEqual(sums.returncode, 0, sums.stdout + sums.stderr)
        self.assertEqual(sums.stdout.count(": OK"), 3 + 4 * len(arches))
        locale_doc = docs["defaultLocale"]
        self.assertEqual(locale_doc["ShortDescription"][:50], short[:50])
        self.assertLessEqual(len(locale_doc["ShortDescription"]), 256)
        if len(short) > 256:
            self.assertIn("is cut to the package manager's 256", err)
        self.assertEqual(locale_doc["PackageUrl"], "https://notes.example/")
        self.assertEqual(locale_doc["License"], "MIT")
        installers = docs["installer"]["Installers"]
        self.assertEqual(
            sorted((i["Architecture"], i["Scope"]) for i in installers),
            sorted((arch, scope) for arch in arches for scope in ("machine", "user")),
        )
        for installer in installers:
            file = installer["InstallerUrl"].removeprefix(RELEASE)
            msi = os.path.join(out, file)
            self.assertTrue(os.path.isfile(msi), installer["InstallerUrl"])
            # The platform Windows Installer reads from the package is the manifest's.
            # The summary's texts are in the package's code page: only its ASCII is read here.
            info = subprocess.run(["msiinfo", "suminfo", msi], capture_output=True, text=True,
                                  errors="replace", check=True).stdout  # fmt: skip
            platform = {"x64": "x64", "arm64": "Arm64"}[installer["Architecture"]]
            self.assertIn(f"Template: {platform};", info, file)
            self.assertEqual(installer["InstallerSha256"].lower(), sha256(msi))
            table = properties(msi)
            self.assertEqual(table.get("ALLUSERS") == "1", installer["Scope"] == "machine")
            self.assertEqual(installer["ProductCode"], table["ProductCode"])
            (entry,) = installer["AppsAndFeaturesEntries"]
            self.assertEqual(entry, {
                "DisplayName": table["ProductName"], "Publisher": table["Manufacturer"],
                "DisplayVersion": table["ProductVersion"], "ProductCode": table["ProductCode"],
                "UpgradeCode": table["UpgradeCode"]})  # fmt: skip
            self.assertEqual(docs["version"]["PackageVersion"], table["ProductVersion"])
            self.assertEqual(locale_doc["PackageName"], table["ProductName"])
            self.assertEqual(locale_doc["Publisher"], table["Manufacturer"])

    def test_refusals_leave_out_as_it_was(self):
        manifest = self.manifest("refused", name="Notes", description="Notes for everyone.")
        status, _, err, out = self.make("NotesRefused", manifest)
        self.assertEqual(status, 0, err)
        before = tree(out)
        bare = self.manifest("bare", name="Notes")
        hostile = self.manifest("hostile", name="Notes", description="Notes\x7f for all.")
        cases = [
            (["--release-url", RELEASE], 2, "--release-url needs --license"),
            (
                ["--release-url", RELEASE, "--license", "MIT", "--package-id", "One"],
                2,
                '--package-id "One" is refused: it must be 2 to 8 parts',
            ),
            (
                ["--release-url", RELEASE, "--license", "MIT", "--package-id", "a b.c"],
                2,
                "is refused: it must be 2 to 8 parts",
            ),
            (
                ["--release-url", "http://downloads.example/", "--license", "MIT"],
                2,
                "is not an https address",
            ),
            (["--release-url", RELEASE + "?v=2", "--license", "MIT"], 2, "has a query"),
            (
                ["--release-url", RELEASE, "--license", "MIT", "--package-id", "RevPub.-Tides"],
                2,
                "is refused: it must be 2 to 8 parts",
            ),
            (
                ["--release-url", RELEASE, "--license", "MIT", "--manifest", hostile],
                1,
                'the web app manifest\'s "description" holds U+007F',
            ),
        ]
        # Addresses that are not absolute https URIs by RFC 3986, and texts a manifest may
        # not hold: each refused before the build, naming the option.
        for url, why in (
            ('https://dl.example/a"b<c>\\d%zz/ü/', "the character"),
            ("https://dl.example/a b/", "U+0020"),
            ("https://dl.example/a<b>/", '"<"'),
            ("https://dl.example/a\\b/", '"\\"'),
            ("https://dl.example/%zz/", 'a "%" that does not start a %XX escape'),
            ("https://dl.example/ü/", "U+00FC"),
            ("https://user:secret@dl.example/", "a user name or password"),
            ("https:///nohost/", "it has no host"),
        ):
            cases.append((["--release-url", url, "--license", "MIT"], 2, why))
        for flag in ("--license", "--description"):
            for text, why in (
                ("MIT\x7f", "U+007F, a control character"),
                ("MIT\x85", "U+0085, a control character"),
                ("MIT\ufffe", "U+FFFE, a noncharacter"),
                ("MIT\udc80", "a lone surrogate"),
            ):
                more = ["--license", "MIT"] if flag == "--description" else []
                cases.append((["--release-url", RELEASE, *more, flag, text], 2, f"{flag} "))
                cases.append((["--release-url", RELEASE, *more, flag, text], 2, why))
        cases += [
            (["--license", "MIT"], 2, "--license goes with --release-url only"),
            (["--release-url", RELEASE, "--license", "MIT", "--publisher", "הוצאה"], 1,
             "no package identifier can be made of the publisher"),
            (["--release-url", RELEASE, "--license", "MIT", "--manifest", bare], 1,
             "give --description TEXT"),
        ]  # fmt: skip
        for args, want, message in cases:
            with self.subTest(args=args):
                status, _, err = run("--manifest", manifest, "--name", "NotesRefused", "--icon",
                                     ICONS, "--out", out, *args)  # fmt: skip
                self.assertEqual(status, want, err)
                self.assertIn(message, " ".join(err.split()))
                self.assertNotIn("Traceback", err)
                self.assertEqual(tree(out), before)

    def test_hostile_texts_read_back_exactly(self):
        """Texts that YAML would read as something else unless quoted or escaped: each
        manifest read back by python3-yaml gives exactly what went in, and still passes the
        schema."""
        # Each text starts one field of one run: where YAML reads it most differently. The
        # display name and the publisher share a code page, as a package's text must.
        rows = [
            # licence, description, display name, publisher
            ("yes", "null", "~", "1.0"),
            ("0x1F", "- item", "? key", "a: b"),
            ("#hash", "it's", 'say "hi"', "&anchor"),
            ("*alias", "!tag", "%dir", "@at"),
            ("`tick", "{a: b}", "[x]", "|"),
            ("日本語のメモ", "🙂 smile", ">", "a\\b"),
            ("ab\u200dcd", "\u200fRTL", "Ünïcødé", "Ærø"),
        ]
        for number, (license, description, display, publisher) in enumerate(rows):
            with self.subTest(texts=(license, description, display, publisher)):
                manifest = self.manifest(f"hostile-{number}", name="Notes")
                status, _, err, out = self.make(
                    "NotesHostile", manifest, "--release-url", RELEASE, "--license",
                    license + "-x", "--description", description + " text", "--display-name",
                    display + " d", "--publisher", publisher + " p",
                    "--package-id", "Hostile.Notes",
                    out=os.path.join(self.work, f"hostile-{number}"))  # fmt: skip
                self.assertEqual(status, 0, err)
                docs = {}
                for path in glob.glob(os.path.join(out, "winget", "**", "*.yaml"), recursive=True):
                    with open(path, encoding="utf-8") as f:
                        doc = yaml.safe_load(f)
                    jsonschema.validate(doc, self.schema(doc["ManifestType"]))
                    docs[doc["ManifestType"]] = doc
                locale = docs["defaultLocale"]
                self.assertEqual(locale["License"], license + "-x")
                self.assertEqual(locale["ShortDescription"], description + " text")
                self.assertEqual(locale["PackageName"], display + " d")
                self.assertEqual(locale["Publisher"], publisher + " p")
                for installer in docs["installer"]["Installers"]:
                    entry = installer["AppsAndFeaturesEntries"][0]
                    self.assertEqual(entry["DisplayName"], display + " d")
                    self.assertEqual(entry["Publisher"], publisher + " p")

    def test_files_of_the_users_below_winget_stay(self):
        manifest = self.manifest("kept", name="Notes", description="Notes for everyone.")
        release = ["--release-url", RELEASE, "--license", "MIT", "--package-id", "Kept.Notes"]
        status, _, err, out = self.make("NotesKept", manifest, *release)
        self.assertEqual(status, 0, err)
        first = sorted(tree(os.path.join(out, "winget")))
        mine = {
            "winget/NOTES.md": b"what we changed\n",
            "winget/manifests/k/Kept/Notes/0.9.0.0/Kept.Notes.yaml": b"# an older one, kept\n",
        }
        for relative, body in mine.items():
            os.makedirs(os.path.dirname(os.path.join(out, relative)), exist_ok=True)
            with open(os.path.join(out, relative), "wb") as f:
                f.write(body)
        for more in (["--version", "2.0.0.0", *release], ["--version", "3.0.0.0"]):
            with self.subTest(more=more):
                status, _, err, _ = self.make("NotesKept", manifest, *more, out=out)
                self.assertEqual(status, 0, err)
                for relative, body in mine.items():
                    with open(os.path.join(out, relative), "rb") as f:
                        self.assertEqual(f.read(), body)
                now = tree(os.path.join(out, "winget"))
                self.assertEqual([p for p in first if p in now], [], "the old manifests stayed")
                listed = 3 if "--release-url" in more else 0
                self.assertEqual(len(now), len(mine) + listed, sorted(now))

    def test_the_packages_are_the_same_with_and_without_manifests(self):
        manifest = self.manifest("same", name="Notes", description="Notes for everyone.")
        status, _, err, plain = self.make("NotesSame", manifest)
        self.assertEqual(status, 0, err)
        status, _, err, described = self.make(
            "NotesSame", manifest, "--release-url", RELEASE, "--license", "MIT",
            out=os.path.join(self.work, "described"))  # fmt: skip
        self.assertEqual(status, 0, err)
        for package in glob.glob(os.path.join(plain, "*.msi")):
            self.assertEqual(
                sha256(package), sha256(os.path.join(described, os.path.basename(package)))
            )
        self.assertFalse(os.path.exists(os.path.join(plain, "winget")))
        # The same inputs give the same manifests.
        status, _, err, again = self.make(
            "NotesSame", manifest, "--release-url", RELEASE, "--license", "MIT",
            out=os.path.join(self.work, "described again"))  # fmt: skip
        self.assertEqual(status, 0, err)
        self.assertEqual(
            tree(os.path.join(again, "winget")), tree(os.path.join(described, "winget"))
        )
        # A run without --release-url into the folder takes the old manifests away with the
        # old set, as they describe packages that are no longer there.
        status, _, err = run("--manifest", manifest, "--name", "NotesSame", "--icon", ICONS,
                             "--version", "2.0.0.0", "--out", described)  # fmt: skip
        self.assertEqual(status, 0, err)
        self.assertFalse(os.path.exists(os.path.join(described, "winget")))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
