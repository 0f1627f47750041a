#!/usr/bin/python3
"""make-launcher and import-site meeting what a real machine does to a run: Ctrl-C, SIGTERM
and SIGKILL at each step, a full, a read-only and an immutable disk, an output folder typed
wrong, two runs at once and a build folder left broken. After each, the output folder holds
the old set or the new one byte for byte, its SHA256SUMS verifies with sha256sum, the user's
files are as they were, and the next run leaves no work folder and gives a clean run's
bytes. No SOURCE_DATE_EPOCH is set: the times come from the inputs."""

import contextlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests"))
sys.path.insert(0, SOURCE_DIR)
from support.images import GREEN, png  # noqa: E402
from support.https import data, make_ca, page, serve, trickle  # noqa: E402
import kit.release  # noqa: E402
import kit.replace  # noqa: E402
import kit.site  # noqa: E402

MAKE = os.path.join(SOURCE_DIR, "scripts", "make-launcher")
IMPORT = os.path.join(SOURCE_DIR, "scripts", "import-site")
MANIFEST = [
    "--manifest",
    os.path.join(SOURCE_DIR, "tests", "fixtures", "manifest", "app.webmanifest"),
    "--manifest-url",
    "https://harbour.example/app/manifest.webmanifest",
]
NAME = "FaultSet"
OLD = ["--name", NAME, "--version", "1.0.0.0"]
NEW = ["--name", NAME, "--version", "2.0.0.0"]
BUILD_DIR = os.path.join(SOURCE_DIR, "build", "brands", NAME)
ENVIRONMENT = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
USER = {"notes.txt": b"the user's own\n"}
WORK = re.compile(r"\.(brindlemoor|import)-")


# These tests are about the output folder and the run, not the architectures: x64 alone.
def command(program, *args):
    arch = ("--arch", "x64") if program == MAKE else ()
    return [sys.executable, program, *arch, *args]


def run(program, *args):
    done = subprocess.run(
        command(program, *args),
        capture_output=True,
        text=True,
        check=False,
        env=ENVIRONMENT,
        timeout=600,
    )
    return done.returncode, done.stdout, done.stderr


def snapshot(folder):
    """Every entry below `folder`: a file's bytes, a link's target, a folder as None."""
    found = {}
    for where, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(where, name)
            key = os.path.relpath(path, folder)
            if os.path.islink(path):
                found[key] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[key] = None
            else:
                with open(path, "rb") as f:
                    found[key] = f.read()
    return found


def fill(folder, entries):
    for key, body in entries.items():
        path = os.path.join(folder, key)
        if body is None:
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(body)


def lockers(folder):
    """The processes that hold a flock on `folder`, as /proc/locks names them: taking the
    lock to see would race the run that is about to take it."""
    info = os.stat(folder)
    key = f"{os.major(info.st_dev):02x}:{os.minor(info.st_dev):02x}:{info.st_ino}"
    found = []
    with open("/proc/locks", encoding="ascii") as f:
        for line in f:
            fields = line.split()
            if fields[1] == "FLOCK" and key in fields:
                with contextlib.suppress(OSError):
                    with open(f"/proc/{fields[4]}/cmdline", "rb") as g:
                        found.append(g.read().replace(b"\0", b" ").decode(errors="replace"))
                        continue
                found += holders(folder) or [fields[4]]
    return found


def holders(folder):
    """The command lines of the processes with `folder` open."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        with contextlib.suppress(OSError):
            for fd in os.listdir(f"/proc/{pid}/fd"):
                if os.readlink(f"/proc/{pid}/fd/{fd}") == folder:
                    with open(f"/proc/{pid}/cmdline", "rb") as g:
                        found.append(g.read().replace(b"\0", b" ").decode(errors="replace"))
                    break
    return found


def is_locked(folder):
    return bool(lockers(folder))


def wait_until(condition, seconds, what):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            raise AssertionError(f"{what} within {seconds} s")
        time.sleep(0.02)


def children(pid, program):
    """The children of `pid` that run `program` (a run's first child is its watchman)."""
    with contextlib.suppress(OSError):
        with open(f"/proc/{pid}/task/{pid}/children", encoding="ascii") as f:
            found = f.read().split()
        lines = []
        for child in found:
            with contextlib.suppress(OSError):
                with open(f"/proc/{child}/cmdline", "rb") as f:
                    lines.append(f.read().split(b"\0")[0])
        return [line for line in lines if os.path.basename(line) == program.encode()]
    return []


@contextlib.contextmanager
def mounted(size, *options):
    """A small tmpfs of the test's own, or a skip where this machine lets none be made."""
    point = tempfile.mkdtemp(prefix="faults-mount-")
    done = subprocess.run(
        ["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", point],
        capture_output=True,
        check=False,
    )
    if done.returncode:
        os.rmdir(point)
        raise unittest.SkipTest(f"no tmpfs can be mounted here: {done.stderr.decode().strip()}")
    try:
        yield point
    finally:
        subprocess.run(["umount", "-l", point], check=False)
        os.rmdir(point)


class Faults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Inside the build tree: its disk takes chattr +i where /tmp may be a tmpfs that does not.
        build = os.path.join(SOURCE_DIR, "build")
        os.makedirs(build, exist_ok=True)
        cls.work = tempfile.mkdtemp(prefix="faults-test-", dir=build)
        cls.sets = {}
        for label, settings in (("old", OLD), ("new", NEW)):
            out = os.path.join(cls.work, label)
            status, _, err = run(MAKE, *MANIFEST, *settings, "--out", out)
            assert status == 0, err
            cls.sets[label] = snapshot(out)
        cls.ca, cert, key = make_ca(cls.work)
        cls.site = serve(cert, key)
        cls.site.routes = {
            "/app/": page('<title>Fault Site</title><link rel="icon" href="/icon.png">'),
            "/icon.png": data(png(64, GREEN)),
            "/slow/": trickle(b"<!doctype html><title>Slow</title>" * 20, 0.5),
        }
        cls.url = f"https://127.0.0.1:{cls.site.server_port}"

    @classmethod
    def tearDownClass(cls):
        cls.site.shutdown()
        shutil.rmtree(cls.work)
        for name in (NAME, "FaultOther", "FaultSite"):
            shutil.rmtree(os.path.join(SOURCE_DIR, "build", "brands", name), ignore_errors=True)

    def out(self, old=True):
        """An output folder holding the user's own file and, unless `old` is false, the old
        set."""
        out = tempfile.mkdtemp(dir=self.work)
        fill(out, dict(self.sets["old"] if old else {}, **USER))
        return out

    def expect(self, label):
        return dict(self.sets[label], **USER)

    def assertWhole(self, out, *labels, work=False):
        """OUT holds exactly one of the sets named (with the user's file), and its SHA256SUMS
        verifies; returns which. With `work`, a work folder a killed run left is passed over."""
        got = {k: v for k, v in snapshot(out).items() if not (work and WORK.match(k))}
        for label in labels:
            if got == self.expect(label):
                done = subprocess.run(
                    ["sha256sum", "--strict", "-c", "SHA256SUMS"],
                    cwd=out,
                    capture_output=True,
                    text=True,
                    check=False,
                )
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                return label
        self.fail(f"{out} holds neither the {' nor the '.join(labels)} set: " f"{sorted(got)}")

    def assertNoTraceback(self, err, last):
        self.assertNotIn("Traceback", err)
        lines = err.strip().splitlines()
        self.assertTrue(lines, "it said nothing")
        self.assertRegex(lines[-1], last)

    def assertRerun(self, out):
        """The next run, undisturbed, leaves the new set and no work folder."""
        status, _, err = run(MAKE, *MANIFEST, *NEW, "--out", out)
        self.assertEqual(status, 0, err)
        self.assertEqual(self.assertWhole(out, "new"), "new")
        self.assertEqual([e for e in os.listdir(out) if WORK.match(e)], [])

    def test_signals_at_each_step(self):
        # The step a signal lands in: after the line of the step before it.
        moments = {
            "configure": None,
            "build": "configure",
            "package": "build",
            "final move": "package",
        }
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGKILL):
            for moment, after in moments.items():
                with self.subTest(signal=signum.name, moment=moment):
                    out = self.out()
                    process = subprocess.Popen(
                        command(MAKE, *MANIFEST, *NEW, "--out", out),
                        stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE,
                        text=True,
                        env=ENVIRONMENT,
                    )
                    said = []
                    if after is None:
                        wait_until(lambda: children(process.pid, "cmake"), 60, "no CMake started")
                    else:
                        while not said or not said[-1].startswith(after):
                            line = process.stdout.readline()
                            self.assertTrue(line, f"it ended before {after}")
                            said.append(line)
                    process.send_signal(signum)
                    rest, err = process.communicate(timeout=120)
                    said = "".join(said) + rest
                    if process.returncode == 0:
                        # The last step is milliseconds long: a signal may come only after
                        # the run has ended, and then it interrupted nothing.
                        self.assertEqual(moment, "final move", err)
                        self.assertIn("Made in", said)
                        self.assertWhole(out, "new")
                    elif signum == signal.SIGKILL:
                        self.assertEqual(process.returncode, -signal.SIGKILL)
                        # What the killed run left going still holds the build folder.
                        wait_until(
                            lambda: not is_locked(BUILD_DIR),
                            120,
                            "the killed run's build did not end",
                        )
                        self.assertWhole(out, "old", "new", work=True)
                    else:
                        self.assertEqual(process.returncode, 128 + signum, said + err)
                        self.assertNoTraceback(
                            err,
                            r'^make-launcher: interrupted; ".*" (left as it was|holds the '
                            r"new set)$",
                        )
                        # Its children were ended before it was.
                        self.assertEqual(lockers(BUILD_DIR), [], "a child outlived the run")
                        want = "new" if err.strip().endswith("holds the new set") else "old"
                        self.assertEqual(self.assertWhole(out, want), want)
                    self.assertRerun(out)

    def test_a_kill_or_a_failure_at_every_move(self):
        """The replacement itself, stopped at each of its renames by a real SIGKILL or made to
        fail there: the set is put back, or finished by the next run."""
        script = """
import os, shutil, signal, sys
sys.path.insert(0, sys.argv[1])
import kit.release as release
out, new, mode, at = sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
rename, calls = os.rename, [0]
def faulty(a, b, **where):
    calls[0] += 1
    if calls[0] == at:
        if mode == "kill":
            os.kill(os.getpid(), signal.SIGKILL)
        raise PermissionError(1, "Operation not permitted", a)
    rename(a, b, **where)
with release.opened(out, False) as target:
    names = release.artefact_names("FaultSet", "2.0.0", ("x64",))
    for name in names + [release.SUMS]:
        shutil.copyfile(os.path.join(new, name), target.staged(name))
    release.os.rename = faulty
    try:
        release.commit(target, names)
    except release.OutError as error:
        print(error, file=sys.stderr)
        sys.exit(1)
print(calls[0])
"""
        new = os.path.join(self.work, "new")
        for mode in ("kill", "fail"):
            at = 1
            while True:
                with self.subTest(mode=mode, rename=at):
                    out = self.out()
                    done = subprocess.run(
                        [sys.executable, "-c", script, SOURCE_DIR, out, new, mode, str(at)],
                        capture_output=True,
                        text=True,
                        check=False,
                    )
                    finished = done.returncode == 0
                    if finished:
                        self.assertGreater(at, 10, "fewer renames than the set has files")
                        self.assertWhole(out, "new")
                    elif mode == "fail":
                        self.assertEqual(done.returncode, 1, done.stderr)
                        self.assertIn("Operation not permitted", done.stderr)
                        self.assertIn("is left as it was", done.stderr)
                        self.assertWhole(out, "old")
                    else:
                        self.assertEqual(done.returncode, -signal.SIGKILL, done.stderr)
                        with kit.release.opened(out, False):
                            pass
                        self.assertWhole(out, "old", "new")
                # Outside the subtest: a failed check there must not keep the loop going.
                if finished:
                    break
                at += 1

    def test_disks(self):
        # a disk too full for the set: refused before the build
        with mounted("1536k") as point:
            fill(point, dict(self.sets["old"], **USER))
            with open(os.path.join(point, "filler"), "wb") as f:
                with contextlib.suppress(OSError):
                    f.write(bytes(1200 * 1024))
            before = snapshot(point)
            status, said, err = run(MAKE, *MANIFEST, *NEW, "--out", point)
            self.assertEqual(status, 1, said + err)
            self.assertNotIn("configure", said)
            self.assertNoTraceback(err, r"cannot be written: No space left on device$")
            self.assertEqual(snapshot(point), before)
        # a read-only disk
        with mounted("4m") as point:
            fill(point, dict(self.sets["old"], **USER))
            subprocess.run(["mount", "-o", "remount,ro", point], check=True)
            status, said, err = run(MAKE, *MANIFEST, *NEW, "--out", point)
            self.assertEqual(status, 1, said + err)
            self.assertNotIn("configure", said)
            self.assertNoTraceback(err, r"cannot be written: Read-only file system$")
            self.assertWhole(point, "old")
        # a file of the set that cannot be replaced
        for stuck in ("SHA256SUMS", f"{NAME}.exe"):
            with self.subTest(immutable=stuck):
                out = self.out()
                path = os.path.join(out, stuck)
                done = subprocess.run(["chattr", "+i", path], capture_output=True, check=False)
                if done.returncode:
                    self.skipTest(f"chattr +i is refused here: {done.stderr.decode().strip()}")
                try:
                    status, said, err = run(MAKE, *MANIFEST, *NEW, "--out", out)
                    self.assertEqual(status, 1, said + err)
                    self.assertNoTraceback(
                        err,
                        rf'^make-launcher: ".*{re.escape(stuck)}": Operation not permitted; '
                        r'".*" is left as it was$',
                    )
                    self.assertWhole(out, "old")
                finally:
                    subprocess.run(["chattr", "-i", path], check=True)
                self.assertRerun(out)

    def test_misdirected_output_folders(self):
        project = os.path.join(self.work, "project")
        fill(project, {"index.html": b"<p>app</p>\n", "brand/logo.svg": b"<svg/>\n"})
        git = ["git", "-C", project, "-c", "user.name=t", "-c", "user.email=t@t"]
        subprocess.run(git + ["init", "-q"], check=True)
        subprocess.run(git + ["add", "."], check=True)
        subprocess.run(git + ["commit", "-qm", "mine"], check=True)
        file = os.path.join(self.work, "a-file")
        fill(self.work, {"a-file": b"not a folder\n"})
        dangling = os.path.join(self.work, "dangling")
        os.symlink(os.path.join(self.work, "nowhere"), dangling)
        foreign_sums = self.out(old=False)
        fill(foreign_sums, {"SHA256SUMS": b"%s  notes.txt\n" % (b"0" * 64)})
        foreign_exe = self.out(old=False)
        fill(foreign_exe, {f"{NAME}.exe": b"MZ mine\n"})
        site = ["--ca-file", self.ca, "--name", "FaultSite", self.url + "/app/"]
        # --out; arguments; the refusal, or None when the run succeeds
        cases = [
            (file, MANIFEST + NEW, r'--out ".*a-file" is not a folder$'),
            (dangling, MANIFEST + NEW, r'--out ".*dangling" is a symbolic link to nothing$'),
            (project, site, r'".*project/brand" is not a brand folder the kit made'),
            (
                os.path.join(SOURCE_DIR, "tests", "fixtures"),
                site,
                r'".*tests/fixtures/brand" is not a brand folder the kit made',
            ),
            (foreign_sums, MANIFEST + NEW, r'".*SHA256SUMS" is not one the kit wrote'),
            (foreign_exe, MANIFEST + NEW, rf'".*{NAME}.exe" is in the way: the kit did not make'),
            (project, MANIFEST + NEW, None),
        ]
        tracked = subprocess.run(
            ["git", "-C", SOURCE_DIR, "status", "--porcelain", "tests"],
            capture_output=True,
            text=True,
            check=True,
        ).stdout
        for out, args, refusal in cases:
            with self.subTest(out=out, args=args[-1]):
                before = snapshot(out) if os.path.isdir(out) and not os.path.islink(out) else None
                status, said, err = run(MAKE, *args, "--out", out)
                if refusal:
                    self.assertEqual(status, 1, said + err)
                    self.assertNoTraceback(err, refusal)
                    self.assertNotIn("build ", said, "refused only after a build")
                    if before is not None:
                        self.assertEqual(snapshot(out), before)
                    continue
                self.assertEqual(status, 0, err)
                self.assertEqual(
                    subprocess.run(
                        git[:3] + ["status", "--porcelain"],
                        capture_output=True,
                        text=True,
                        check=True,
                    ).stdout.split("\n")[:-1],
                    sorted(f"?? {name}" for name in self.sets["new"]),
                )
        self.assertEqual(os.readlink(dangling), os.path.join(self.work, "nowhere"))
        with open(file, "rb") as f:
            self.assertEqual(f.read(), b"not a folder\n")
        self.assertEqual(
            subprocess.run(
                ["git", "-C", SOURCE_DIR, "status", "--porcelain", "tests"],
                capture_output=True,
                text=True,
                check=True,
            ).stdout,
            tracked,
        )
        # A brand folder as its own output: the set lands beside it, the brand unchanged.
        brand = os.path.join(self.out(old=False), "brand")
        status, _, err = run(IMPORT, "--ca-file", self.ca, self.url + "/app/", brand)
        self.assertEqual(status, 0, err)
        before = snapshot(brand)
        status, _, err = run(MAKE, "--brand", brand, "--name", "FaultSite", "--out", brand)
        self.assertEqual(status, 0, err)
        after = snapshot(brand)
        self.assertEqual({k: v for k, v in after.items() if k in before}, before)
        self.assertEqual(
            sorted(set(after) - set(before)),
            sorted(["SHA256SUMS"] + kit.release.artefact_names("FaultSite", "1.0.0", ("x64",))),
        )

    def test_two_runs_at_once(self):
        def start(*args):
            return subprocess.Popen(
                command(MAKE, *MANIFEST, *args),
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                text=True,
                env=ENVIRONMENT,
            )

        # into one output folder; then one brand into two output folders
        first_out, second_out = self.out(old=False), self.out(old=False)
        for second_args, taken in (
            ((*NEW, "--out", first_out), first_out),
            ((*NEW, "--out", second_out), BUILD_DIR),
        ):
            with self.subTest(taken=taken):
                before = snapshot(second_out)
                first = start(*OLD, "--out", first_out)
                wait_until(lambda: is_locked(taken), 60, "the first run took no lock")
                status, said, err = run(MAKE, *MANIFEST, *second_args)
                self.assertEqual(status, 1, said + err)
                busy = (
                    rf'another make-launcher run is writing into the output folder "{re.escape(taken)}"'
                    if taken == first_out
                    else rf'the build folder "{re.escape(taken)}" is busy: .* give another --name'
                )
                self.assertNoTraceback(err, rf"^make-launcher: {busy}")
                if taken != first_out:
                    self.assertEqual(snapshot(second_out), before)
                _, err = first.communicate(timeout=600)
                self.assertEqual(first.returncode, 0, err)
                self.assertWhole(first_out, "old")
        # two brands into two folders go side by side
        other = self.out(old=False)
        first = start(*OLD, "--out", first_out)
        second = start("--name", "FaultOther", "--out", other)
        for process in (first, second):
            _, err = process.communicate(timeout=600)
            self.assertEqual(process.returncode, 0, err)
        self.assertWhole(first_out, "old")
        self.assertEqual(
            sorted(snapshot(other)),
            sorted(
                kit.release.artefact_names("FaultOther", "1.0.0", ("x64",))
                + ["SHA256SUMS", "notes.txt"]
            ),
        )

    def test_a_build_folder_left_broken(self):
        status, _, err = run(MAKE, *MANIFEST, *NEW, "--out", self.out())
        self.assertEqual(status, 0, err)
        for name in ("CMakeCache.txt", "build.ninja", f"bin/{NAME}.exe", f"{NAME}-2.0.0-x64.msi"):
            path = os.path.join(BUILD_DIR, name)
            with open(path, "r+b") as f:
                f.truncate(os.path.getsize(path) // 2)
        # what killed configurations and packagings leave
        fill(BUILD_DIR, {"brand-k1ll3d/icons/icon-16.png": b"half", "package-k1ll3d/x": b""})
        out = self.out()
        self.assertRerun(out)
        self.assertEqual(
            [e for e in os.listdir(BUILD_DIR) if e.startswith(("brand-", "package-"))], []
        )

    def test_interrupted_imports(self):
        # make-launcher stopped while it imports: the old set and no work folder
        out = self.out()
        process = subprocess.Popen(
            command(
                MAKE, "--ca-file", self.ca, "--name", "FaultSite", "--out", out, self.url + "/slow/"
            ),
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            env=ENVIRONMENT,
        )
        time.sleep(2)
        process.send_signal(signal.SIGTERM)
        _, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 128 + signal.SIGTERM, err)
        self.assertNoTraceback(err, r'^make-launcher: interrupted; ".*" left as it was$')
        self.assertWhole(out, "old")
        # import-site stopped while it fetches, over a brand folder it made
        brand = os.path.join(self.out(old=False), "brand")
        status, _, err = run(IMPORT, "--ca-file", self.ca, self.url + "/app/", brand)
        self.assertEqual(status, 0, err)
        made = snapshot(brand)
        for signum in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signum.name):
                process = subprocess.Popen(
                    command(IMPORT, "--ca-file", self.ca, "--force", self.url + "/slow/", brand),
                    stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE,
                    text=True,
                )
                time.sleep(2)
                process.send_signal(signum)
                _, err = process.communicate(timeout=60)
                self.assertEqual(process.returncode, 128 + signum, err)
                self.assertNoTraceback(
                    err, r'^import-site: interrupted; ".*brand" left as it ' r"was$"
                )
                self.assertEqual(snapshot(brand), made)
                self.assertEqual(sorted(os.listdir(os.path.dirname(brand))), ["brand", "notes.txt"])

    def test_an_import_killed_at_every_move(self):
        """The brand folder's replacement stopped by a real SIGKILL at each of its renames:
        the next import puts the old folder back before anything else, and then replaces it."""
        script = """
import os, signal, sys
sys.path.insert(0, sys.argv[1])
import kit.site as site
rename, calls, at = os.rename, [0], int(sys.argv[3])
def faulty(a, b, **where):
    calls[0] += 1
    if calls[0] == at:
        os.kill(os.getpid(), signal.SIGKILL)
    rename(a, b, **where)
site.os.rename = faulty
problem = site.write_folder(sys.argv[2], {}, {"name": "New"}, None, [], "", True)
print(problem or calls[0])
"""
        parent = self.out(old=False)
        brand = os.path.join(parent, "brand")
        status, _, err = run(IMPORT, "--ca-file", self.ca, self.url + "/app/", brand)
        self.assertEqual(status, 0, err)
        made = snapshot(brand)
        at = 1
        while True:
            with self.subTest(rename=at):
                done = subprocess.run(
                    [sys.executable, "-c", script, SOURCE_DIR, brand, str(at)],
                    capture_output=True,
                    text=True,
                    check=False,
                )
                finished = done.returncode == 0
                if finished:
                    self.assertEqual(done.stdout.strip(), str(at - 1), done.stderr)
                else:
                    self.assertEqual(done.returncode, -signal.SIGKILL, done.stderr)
                    kit.replace.recover(parent, kit.site.import_rules("brand", True))
                    self.assertEqual(snapshot(brand), made, "the old folder is back")
                    self.assertEqual(sorted(os.listdir(parent)), ["brand", "notes.txt"])
            if finished:
                break
            at += 1
        self.assertGreaterEqual(at, 3, "the replacement has two renames")


if __name__ == "__main__":
    unittest.main()
