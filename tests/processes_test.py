#!/usr/bin/python3
"""Every process a run starts ends with the run, however the run ends: Ctrl-C and a closed
terminal (SIGINT, SIGHUP to its process group), SIGTERM to the group and to the command
alone, SIGKILL to the command, and Ctrl-Z then fg; on a plain make-launcher run, on one
whose signing command is slow, and on an import. This process makes itself a subreaper, so
that nothing a run starts can escape to init: whatever is alive below it once the run has
ended is the run's, whatever its group or session. A rerun straight after each gives a
clean run's bytes and leaves no work folder."""

import ctypes
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests"))
from support.https import data, make_ca, page, raw, serve  # noqa: E402
from support.images import GREEN, png  # noqa: E402
from support.signing import make_pki  # noqa: E402

MAKE = os.path.join(SOURCE_DIR, "scripts", "make-launcher")
# These tests are about the output folder and the run, not the architectures: x64 alone.
X64 = ("--arch", "x64")
IMPORT = os.path.join(SOURCE_DIR, "scripts", "import-site")
MANIFEST = [
    "--manifest",
    os.path.join(SOURCE_DIR, "tests", "fixtures", "manifest", "app.webmanifest"),
    "--manifest-url",
    "https://harbour.example/app/manifest.webmanifest",
]
ENVIRONMENT = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
PR_SET_CHILD_SUBREAPER = 36
# What the killed run's watchman may take to end the rest (its grace, and some).
KILLED_SECONDS = 10
# The ways a run is ended: (name, the signal, whether to the whole group, exit status).
ENDINGS = [
    ("Ctrl-C", signal.SIGINT, True, 128 + signal.SIGINT),
    ("SIGTERM to the group", signal.SIGTERM, True, 128 + signal.SIGTERM),
    ("SIGTERM to the command", signal.SIGTERM, False, 128 + signal.SIGTERM),
    ("a closed terminal", signal.SIGHUP, True, 128 + signal.SIGHUP),
    ("SIGKILL", signal.SIGKILL, False, -signal.SIGKILL),
]
# A signing service that takes its time, then signs with a PKCS#12 file at the build's own
# time, so that the same inputs sign to the same bytes.
SLOW_SIGNER = """#!/bin/sh
sleep 3
osslsigncode sign -h sha256 -time "$SOURCE_DATE_EPOCH" -pkcs12 "$1" -pass "" -in "$2" \\
  -out "$2.new" >/dev/null && mv "$2.new" "$2"
"""


def slowly(body: bytes):
    """An icon that takes about 4 s to come, in two pieces."""
    head = b"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: %d\r\n\r\n" % len(body)
    return raw(head + body[:16], body[16:], pause=2.0)


def become_subreaper() -> None:
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def processes() -> dict[int, tuple[int, str, int, str]]:
    """pid: (parent, state, session, command line) of every process there is."""
    found = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                fields = f.read().rpartition(")")[2].split()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                line = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
        except OSError:
            continue
        found[int(entry)] = (int(fields[1]), fields[0], int(fields[3]), line)
    return found


def below(root: int, table: dict) -> list[int]:
    """The live processes below `root`, at any depth; a zombie has ended."""
    children: dict[int, list[int]] = {}
    for pid, (parent, *_) in table.items():
        children.setdefault(parent, []).append(pid)
    found, todo = [], list(children.get(root, []))
    while todo:
        pid = todo.pop()
        todo += children.get(pid, [])
        if table[pid][1] != "Z":
            found.append(pid)
    return found


def depth(pid: int, root: int, table: dict) -> int:
    steps = 0
    while pid in table and pid != root:
        pid, steps = table[pid][0], steps + 1
    return steps if pid == root else -1


def reap() -> None:
    """Waits for the orphans that came to this process and have ended."""
    me = os.getpid()
    for pid, (parent, state, *_) in processes().items():
        if parent == me and state == "Z":
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass


def left(seconds: float = 0.0) -> list[str]:
    """The command lines of the processes still alive below this one, once `seconds` at
    most have passed for them to go."""
    deadline = time.monotonic() + seconds
    while True:
        reap()
        table = processes()
        alive = [table[pid][3] for pid in below(os.getpid(), table)]
        if not alive or time.monotonic() >= deadline:
            return alive
        time.sleep(0.05)


def is_watchman(pid: int, table: dict) -> bool:
    """A run's watchman: a fork of its run (the same command line) in a session of its own."""
    parent, _, session, line = table[pid]
    return session == pid and parent in table and table[parent][3] == line


def snapshot(folder):
    """Each file below `folder` with its SHA-256."""
    found = {}
    for where, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(where, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return found


class Processes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        become_subreaper()
        cls.work = tempfile.mkdtemp(prefix="processes-test-", dir=os.path.join(SOURCE_DIR, "build"))
        pki = make_pki(os.path.join(cls.work, "pki"))
        p12 = os.path.join(cls.work, "signer.p12")
        subprocess.run(
            ["openssl", "pkcs12", "-export", "-inkey", pki.path("signer.key"), "-in",
             pki.chain("signer"), "-out", p12, "-passout", "pass:"],
            check=True, capture_output=True,
        )  # fmt: skip
        signer = os.path.join(cls.work, "slow-signer")
        with open(signer, "w", encoding="utf-8") as f:
            f.write(SLOW_SIGNER)
        os.chmod(signer, 0o755)
        cls.plain = [*MANIFEST, "--name", "ProcPlain"]
        cls.signed = [
            *MANIFEST,
            "--name",
            "ProcSigned",
            "--sign-command",
            f"{signer} {p12} {{file}}",
        ]
        cls.ca, cert, key = make_ca(cls.work)
        cls.site = serve(cert, key)
        cls.site.routes = {
            "/app/": page('<title>Proc Site</title><link rel="icon" href="/icon.png">'),
            "/icon.png": data(png(64, GREEN)),
            "/slow/": page('<title>Slow</title><link rel="icon" href="/slow.png">'),
            "/slow.png": slowly(png(64, GREEN)),
        }
        cls.url = f"https://127.0.0.1:{cls.site.server_port}"
        cls.clean = {}
        for label, args in (("plain", cls.plain), ("signed", cls.signed)):
            out = os.path.join(cls.work, "clean-" + label)
            done = subprocess.run(
                [sys.executable, MAKE, *X64, *args, "--out", out],
                capture_output=True, text=True, env=ENVIRONMENT,
            )  # fmt: skip
            assert done.returncode == 0, done.stderr
            cls.clean[label] = snapshot(out)

    @classmethod
    def tearDownClass(cls):
        cls.site.shutdown()
        shutil.rmtree(cls.work, ignore_errors=True)
        for name in ("ProcPlain", "ProcSigned"):
            shutil.rmtree(os.path.join(SOURCE_DIR, "build", "brands", name), ignore_errors=True)

    def start(self, program, *args):
        # A group of its own under this session, as a shell starts a job: Ctrl-C and Ctrl-Z
        # go to the whole group, and the group is not orphaned, so it can be stopped.
        return subprocess.Popen(
            [sys.executable, program, *args],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            env=ENVIRONMENT,
            process_group=0,
        )

    def wait_for(self, process, found, what, seconds=120):
        """Waits until a process below the run answers `found(pid, table)`."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            table = processes()
            if any(found(pid, table) for pid in below(process.pid, table)):
                return
            self.assertIsNone(process.poll(), f"the run ended before {what}")
            time.sleep(0.02)
        self.fail(f"no {what} within {seconds} s")

    def reach_moment(self, kind, process):
        """Waits until the run is where it is to be ended: deep in its build, in the slow
        signing command, or in the import's slow fetch."""
        if kind == "plain":
            self.wait_for(process, lambda pid, t: depth(pid, process.pid, t) >= 3, "deep build")
        elif kind == "signed":
            self.wait_for(process, lambda pid, t: t[pid][3].startswith("sleep"), "signer")
        else:
            self.wait_for(process, lambda pid, t: True, "watchman")
            time.sleep(1.5)

    def run_case(self, kind):
        if kind == "import":
            target = os.path.join(tempfile.mkdtemp(dir=self.work), "brand")
            return target, [IMPORT, "--ca-file", self.ca, self.url + "/slow/", target]
        out = tempfile.mkdtemp(dir=self.work)
        args = self.plain if kind == "plain" else self.signed
        return out, [MAKE, *X64, *args, "--out", out]

    def assertRerun(self, kind, out, program_args):
        done = subprocess.run(
            [sys.executable, *program_args], capture_output=True, text=True, env=ENVIRONMENT
        )
        self.assertEqual(done.returncode, 0, done.stderr)
        if kind == "import":
            self.assertIn("Imported", done.stdout)
            self.assertEqual(os.listdir(os.path.dirname(out)), ["brand"])
            return
        self.assertEqual(snapshot(out), self.clean[kind])
        self.assertEqual([e for e in os.listdir(out) if e.startswith(".")], [])
        packaging = os.path.join(SOURCE_DIR, "build", "brands", "ProcSigned", "packaging")
        if kind == "signed":
            self.assertEqual([e for e in os.listdir(packaging) if e.startswith(".signing-")], [])

    def test_every_ending_ends_every_process(self):
        for kind in ("plain", "signed", "import"):
            for name, signum, group, status in ENDINGS:
                with self.subTest(run=kind, ending=name):
                    out, program_args = self.run_case(kind)
                    process = self.start(*program_args)
                    self.reach_moment(kind, process)
                    if group:
                        os.killpg(process.pid, signum)
                    else:
                        os.kill(process.pid, signum)
                    _, err = process.communicate(timeout=120)
                    self.assertEqual(process.returncode, status, err)
                    self.assertNotIn("Traceback", err)
                    if signum == signal.SIGKILL:
                        # Straight after: the killed run's tools may still hold the lock.
                        self.assertRerun(kind, out, program_args)
                        self.assertEqual(left(KILLED_SECONDS), [], "outlived the killed run")
                    else:
                        self.assertEqual(left(), [], "outlived the run")
                        self.assertRegex(err.strip().splitlines()[-1], r"interrupted")
                        self.assertRerun(kind, out, program_args)
                    self.assertEqual(left(), [])

    def test_ctrl_z_stops_every_tool_and_fg_continues_them(self):
        for kind in ("plain", "signed", "import"):
            with self.subTest(run=kind):
                out, program_args = self.run_case(kind)
                process = self.start(*program_args)
                self.reach_moment(kind, process)
                os.killpg(process.pid, signal.SIGTSTP)
                running = self.until_stopped(process)
                self.assertEqual(running, [], "tools that ran on while the run was stopped")
                time.sleep(1)
                table = processes()
                tools = [pid for pid in below(process.pid, table) if not is_watchman(pid, table)]
                self.assertEqual(
                    [table[pid][3] for pid in tools if table[pid][1] != "T"], [], "woke alone"
                )
                os.killpg(process.pid, signal.SIGCONT)
                said, err = process.communicate(timeout=300)
                self.assertEqual(process.returncode, 0, err)
                self.assertEqual(left(), [])
                if kind == "import":
                    self.assertIn("Imported", said)
                else:
                    self.assertEqual(snapshot(out), self.clean[kind])

    def until_stopped(self, process, seconds=10):
        """The command lines of the run's tools still running once the run itself and all
        its tools have had `seconds` to stop; its watchman is not stopped, and keeps
        watching."""
        deadline = time.monotonic() + seconds
        while True:
            table = processes()
            tools = [pid for pid in below(process.pid, table) if not is_watchman(pid, table)]
            running = [table[pid][3] for pid in tools if table[pid][1] != "T"]
            if process.pid in table and table[process.pid][1] == "T" and not running:
                return []
            if time.monotonic() >= deadline:
                return running or ["the run itself"]
            time.sleep(0.05)


if __name__ == "__main__":
    unittest.main()
