#!/usr/bin/python3
"""make-launcher and import-site in a folder that others can write to (mode 1777, as /tmp
or a team share), against what another user plants there: work folders with journals that
name a neighbour's file, old/ and new/ as links to folders elsewhere, a SHA256SUMS that
lists files that are not the run's, a winget/ of theirs, a DIR that appears while an
import fetches. Run as root, the other user is `nobody` (runuser); as an ordinary user,
the same entries are planted by that user, wrong in the ways one user can make them
(another mode, links), and the same is expected."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests"))
sys.path.insert(0, SOURCE_DIR)
from support.https import make_ca, page, raw, serve  # noqa: E402
from support.images import GREEN, png  # noqa: E402
import kit.release  # noqa: E402
import kit.replace  # noqa: E402

MAKE = os.path.join(SOURCE_DIR, "scripts", "make-launcher")
IMPORT = os.path.join(SOURCE_DIR, "scripts", "import-site")
MANIFEST = [
    "--manifest",
    os.path.join(SOURCE_DIR, "tests", "fixtures", "manifest", "app.webmanifest"),
    "--manifest-url",
    "https://harbour.example/app/manifest.webmanifest",
    "--name",
    "SharedSet",
]
ROOT = os.geteuid() == 0
OTHER = "nobody"

# Run as the other user (or as this one): writes the entries its JSON argument names,
# {path: text} for a file, {path: None} for a folder, {path: ["link", target]} for a
# link, {path: ["mode", octal]} for a mode.
PLANT = """import json, os, sys
for path, what in json.loads(sys.argv[1]):
    if what is None:
        os.makedirs(path, exist_ok=True)
    elif isinstance(what, list) and what[0] == "link":
        os.symlink(what[1], path)
    elif isinstance(what, list) and what[0] == "mode":
        os.chmod(path, int(what[1], 8))
    else:
        with open(path, "w") as f:
            f.write(what)
"""


def plant(*entries):
    """Makes `entries` ((path, what), in order) as the other user where this runs as root."""
    command = [sys.executable, "-c", PLANT, json.dumps(entries)]
    if ROOT:
        command = ["runuser", "-u", OTHER, "--"] + command
    subprocess.run(command, check=True, capture_output=True)


# These tests are about the output folder and the run, not the architectures: x64 alone.
def run(program, *args):
    arch = ("--arch", "x64") if program == MAKE else ()
    done = subprocess.run(
        [sys.executable, program, *arch, *args], capture_output=True, text=True, timeout=600
    )
    return done.returncode, done.stdout, done.stderr


def slowly(body: bytes):
    head = b"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: %d\r\n\r\n" % len(body)
    return raw(head + body[:16], body[16:], pause=1.5)


class SharedFolder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(
            prefix="shared-folder-test-", dir=os.path.join(SOURCE_DIR, "build")
        )
        os.chmod(cls.work, 0o755)
        # A file only this user may read, in a folder elsewhere: what a link planted as old/
        # would bring into the shared folder.
        cls.private = os.path.join(cls.work, "private")
        os.mkdir(cls.private, 0o755)
        with open(os.path.join(cls.private, "secret"), "w") as f:
            f.write("only mine\n")
        os.chmod(os.path.join(cls.private, "secret"), 0o600)
        cls.ca, cert, key = make_ca(cls.work)
        cls.site = serve(cert, key)
        cls.site.routes = {
            "/app/": page('<title>Shared Site</title><link rel="icon" href="/slow.png">'),
            "/slow.png": slowly(png(64, GREEN)),
        }
        cls.url = f"https://127.0.0.1:{cls.site.server_port}/app/"

    @classmethod
    def tearDownClass(cls):
        cls.site.shutdown()
        shutil.rmtree(cls.work, ignore_errors=True)
        shutil.rmtree(os.path.join(SOURCE_DIR, "build", "brands", "SharedSet"), ignore_errors=True)

    def shared(self):
        """A folder every user may write to, with the sticky bit, holding a neighbour's file."""
        folder = tempfile.mkdtemp(dir=self.work)
        os.chmod(folder, 0o1777)
        plant((os.path.join(folder, "report.txt"), "the neighbour's report\n"))
        return folder

    def planted_work_folder(self, folder, name, journal, old_link=True):
        """A work folder of the kit's shape, made by the other user: its marker, a journal,
        and old/ as a link to the private folder (or a folder holding `secret`)."""
        work = os.path.join(folder, name)
        entries = [
            (work, None),
            (os.path.join(work, kit.replace.MARKER), ""),
            (os.path.join(work, kit.replace.JOURNAL), json.dumps(journal)),
            (os.path.join(work, "new"), None),
        ]
        if old_link:
            entries.append((os.path.join(work, "old"), ["link", self.private]))
        else:
            entries += [(os.path.join(work, "old"), None), (os.path.join(work, "old", "0"), "x")]
        if not ROOT:
            # As one user: the same folder, with a mode mkdtemp never gives.
            entries.append((work, ["mode", "755"]))
        plant(*entries)
        return work

    def test_planted_work_folders_are_left_alone(self):
        out = self.shared()
        journal = {"version": 2, "old": ["secret"], "new": ["report.txt"]}
        planted = self.planted_work_folder(out, ".brindlemoor-planted", journal)
        before = sorted(os.listdir(planted))
        status, said, err = run(MAKE, *MANIFEST, "--out", out)
        self.assertEqual(status, 0, err)
        self.assertIn("left alone, as not work folders of yours", err)
        self.assertIn(".brindlemoor-planted", err)
        with open(os.path.join(out, "report.txt")) as f:
            self.assertEqual(f.read(), "the neighbour's report\n")
        self.assertFalse(os.path.lexists(os.path.join(out, "secret")))
        self.assertTrue(os.path.exists(os.path.join(self.private, "secret")))
        self.assertEqual(sorted(os.listdir(planted)), before)
        self.assertIn("SharedSet.exe", os.listdir(out))

    def test_journals_of_this_users_own_are_held_to_the_kits_names(self):
        """A work folder that passes every check of ownership, whose journal names what the
        kit never makes: nothing is moved, and the run says why."""
        for name in ("report.txt", "../report.txt", "/etc/hostname", "winget/../../x.yaml", ""):
            with self.subTest(name=name):
                out = self.shared()
                work = tempfile.mkdtemp(prefix=kit.release.WORK_PREFIX, dir=out)
                for entry in ("old", "new"):
                    os.mkdir(os.path.join(work, entry), 0o700)
                open(os.path.join(work, kit.replace.MARKER), "w").close()
                with open(os.path.join(work, kit.replace.JOURNAL), "w") as f:
                    json.dump({"version": 2, "old": [], "new": [name]}, f)
                before = sorted(os.listdir(out))
                with self.assertRaisesRegex(kit.replace.ReplaceError, "which the kit never makes"):
                    with kit.release.opened(out, False):
                        pass
                self.assertEqual(sorted(os.listdir(out)), before)
                with open(os.path.join(out, "report.txt")) as f:
                    self.assertEqual(f.read(), "the neighbour's report\n")

    def test_links_inside_a_work_folder_of_this_users_own(self):
        for entry in ("old", "new", kit.replace.JOURNAL, kit.replace.MARKER):
            with self.subTest(entry=entry):
                out = self.shared()
                work = tempfile.mkdtemp(prefix=kit.release.WORK_PREFIX, dir=out)
                for part in ("old", "new", kit.replace.MARKER, kit.replace.JOURNAL):
                    path = os.path.join(work, part)
                    if part == entry:
                        os.symlink(
                            self.private if part in ("old", "new") else "/etc/hostname", path
                        )
                    elif part in ("old", "new"):
                        os.mkdir(path, 0o700)
                    else:
                        with open(path, "w") as f:
                            f.write(
                                json.dumps({"old": ["secret"], "new": []})
                                if part == kit.replace.JOURNAL
                                else ""
                            )
                with kit.release.opened(out, False) as opened:
                    self.assertIn(os.path.basename(work), " ".join(opened.notes))
                self.assertFalse(os.path.lexists(os.path.join(out, "secret")))
                self.assertTrue(os.path.lexists(work), "a work folder not proven was removed")

    def test_a_sha256sums_of_another_user_is_never_taken_for_the_kits(self):
        if not ROOT:
            self.skipTest("one user's own SHA256SUMS of the kit's form is the kit's to replace")
        out = self.shared()
        sums = "".join(
            f"{'0' * 64}  {name}\n"
            for name in kit.release.artefact_names("SharedSet", "1.0.0", ("x64",))
        )
        plant(
            (os.path.join(out, "SHA256SUMS"), sums),
            (os.path.join(out, "SharedSet.exe"), "MZ theirs"),
        )
        status, said, err = run(MAKE, *MANIFEST, "--out", out)
        self.assertEqual(status, 1, said + err)
        self.assertNotIn("build ", said)
        with open(os.path.join(out, "SharedSet.exe")) as f:
            self.assertEqual(f.read(), "MZ theirs")

    def test_a_winget_folder_of_another_user_is_never_written_into(self):
        out = self.shared()
        plant((os.path.join(out, "winget"), None))
        status, said, err = run(
            MAKE, *MANIFEST, "--out", out, "--release-url", "https://dl.example/", "--license", "MIT",
            "--description", "Shared set",
        )  # fmt: skip
        if ROOT:
            self.assertEqual(status, 1, said + err)
            self.assertIn("winget", err)
            self.assertNotIn("SharedSet.exe", os.listdir(out))
        else:
            self.assertEqual(status, 0, err)  # one user's own folder is theirs to write into

    def test_a_folder_everyone_may_rewrite_is_refused(self):
        out = tempfile.mkdtemp(dir=self.work)
        os.chmod(out, 0o777)
        status, said, err = run(MAKE, *MANIFEST, "--out", out)
        self.assertEqual(status, 1, said + err)
        self.assertIn("has no sticky bit", err)
        self.assertEqual(os.listdir(out), [])

    def test_a_dir_that_appears_while_the_import_fetches(self):
        parent = self.shared()
        target = os.path.join(parent, "brand")
        process = subprocess.Popen(
            [sys.executable, IMPORT, "--ca-file", self.ca, self.url, target],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        )  # fmt: skip
        time.sleep(0.8)
        self.assertIsNone(process.poll(), "the import ended before the DIR was made")
        plant((target, None), (os.path.join(target, "logo-source.svg"), "<svg/>"))
        said, err = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 1, said + err)
        self.assertIn("is not a brand folder import-site made", err)
        with open(os.path.join(target, "logo-source.svg")) as f:
            self.assertEqual(f.read(), "<svg/>")
        self.assertEqual([e for e in os.listdir(parent) if e.startswith(".")], [])

    def test_two_imports_into_one_new_dir(self):
        parent = tempfile.mkdtemp(dir=self.work)
        target = os.path.join(parent, "brand")
        results = []

        def one():
            results.append(run(IMPORT, "--ca-file", self.ca, self.url, target))

        threads = [threading.Thread(target=one) for _ in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        statuses = sorted(status for status, _, _ in results)
        self.assertEqual(statuses, [0, 1], results)
        refused = next(err for status, _, err in results if status)
        self.assertIn("exists already", refused)
        self.assertTrue(os.path.isfile(os.path.join(target, "sources.tsv")))
        self.assertEqual(sorted(os.listdir(parent)), ["brand"])


if __name__ == "__main__":
    unittest.main()
