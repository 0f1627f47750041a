#!/usr/bin/python3
"""Signing by each way there is, read back by osslsigncode verify with the test root as the
only trust anchor: a key on a SoftHSM2 token (a real PKCS#11 module) with the chain from the
token or from a file, a PKCS#12 file, and a signing service's command, each with and
without an RFC 3161 timestamp from a local server. Every failure is a message naming the
wrong input, and leaves nothing; the PIN is on no command line and in no output, log or
cache; the signing command gets each path as one argument and never a shell.

    signing_test.py EXE MSI     (a built executable and package, which are signed in copies)
"""

import glob
import hashlib
import json
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests"))
sys.path.insert(0, SOURCE_DIR)
import kit.options  # noqa: E402
from support.signing import (  # noqa: E402
    SOFTHSM_MODULE,
    TOKEN,
    TimestampServer,
    free_port_url,
    make_pki,
    make_token,
)

MAKE = os.path.join(SOURCE_DIR, "scripts", "make-launcher")
# Whether this machine builds for ARM64 (Debian 12's clang-16; Debian 13 has none).
ARM64_TOOLS = not kit.options.arm64_lacking()
FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures", "manifest")
MANIFEST = [
    os.path.join(FIXTURES, "app.webmanifest"),
    "--manifest-url",
    "https://harbour.example/app/manifest.webmanifest",
]
KEY = f"pkcs11:token={TOKEN.replace(' ', '%20')};object=signer"
EXE, MSI = sys.argv[1:3] if len(sys.argv) >= 3 else ("", "")

# A signing service's tool, as the tests stand it in: it records its arguments, then signs
# the file named after --file in place with the PKCS#12 file after --pkcs12, or leaves it
# unsigned with --sign no.
STAND_IN_SIGNER = """import json, os, subprocess, sys
args = sys.argv[1:]
with open(args[args.index("--log") + 1], "a", encoding="utf-8") as log:
    log.write(json.dumps(args) + "\\n")
if args[args.index("--sign") + 1] == "yes":
    path = args[args.index("--file") + 1]
    subprocess.run(["osslsigncode", "sign", "-h", "sha256", "-pkcs12",
                    args[args.index("--pkcs12") + 1], "-pass", "", "-in", path,
                    "-out", path + ".new"], check=True, capture_output=True)
    os.replace(path + ".new", path)
"""


def verify(path, pki, timestamped):
    """osslsigncode verify's words on `path`, trusting only the test root; fails the test
    unless the signature is valid, the test signer's, and timestamped or not as said."""
    args = ["osslsigncode", "verify", "-CAfile", pki.root, "-in", path]
    if timestamped:
        args += ["-TSA-CAfile", pki.root]
    done = subprocess.run(args, capture_output=True, text=True)
    said = done.stdout + done.stderr
    problems = []
    if done.returncode or "Signature verification: ok" not in said:
        problems.append("the signature does not verify")
    if not re.search(r"Signer's certificate:\s*-+\s*Signer #0:\s*Subject: /CN=Brindlemoor test "
                     r"signer\n", said):  # fmt: skip
        problems.append("the signer is not the test signer")
    if timestamped and "Timestamp verified using" not in said:
        problems.append("it has no timestamp that verifies")
    if not timestamped and "Timestamp is not available" not in said:
        problems.append("it has a timestamp")
    return problems, said


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="signing test ")
        cls.pki = make_pki(os.path.join(cls.work, "pki"))
        cls.pin = "".join(secrets.choice("0123456789") for _ in range(14))
        cls.token = make_token(os.path.join(cls.work, "hsm"), cls.pki, cls.pin)
        cls.pin_file = os.path.join(cls.work, "pin.txt")
        with open(cls.pin_file, "w", encoding="ascii", newline="") as f:
            f.write(cls.pin + "\r\n")
        cls.wrong_pin = os.path.join(cls.work, "wrong-pin.txt")
        with open(cls.wrong_pin, "w", encoding="ascii") as f:
            f.write("9" + cls.pin[1:] + "\n" if cls.pin[0] != "9" else "8" + cls.pin[1:] + "\n")
        cls.p12 = os.path.join(cls.work, "pki", "signer.p12")
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", cls.pki.path("signer.key"),
                        "-in", cls.pki.chain("signer"), "-out", cls.p12, "-passout", "pass:"],
                       check=True, capture_output=True)  # fmt: skip
        cls.signer = os.path.join(cls.work, "stand-in signer.py")
        with open(cls.signer, "w", encoding="utf-8") as f:
            f.write(STAND_IN_SIGNER)
        cls.timestamps = TimestampServer(cls.pki).__enter__()
        cls.builds = []

    @classmethod
    def tearDownClass(cls):
        cls.timestamps.__exit__(None, None, None)
        shutil.rmtree(cls.work, ignore_errors=True)
        for name in cls.builds:
            shutil.rmtree(os.path.join(SOURCE_DIR, "build", "brands", name), ignore_errors=True)

    def sign(self, source, target, more_env=None, **settings):
        """python -m kit.sign as the build runs it, with `settings` as signing.json and
        `more_env` in its environment."""
        settings_file = os.path.join(os.path.dirname(target), "signing.json")
        with open(settings_file, "w", encoding="utf-8") as f:
            json.dump(settings, f)
        env = dict(self.token.environment, PYTHONPATH=SOURCE_DIR, **(more_env or {}))
        done = subprocess.run([sys.executable, "-m", "kit.sign", settings_file, source, target],
                              env=env, capture_output=True, text=True)  # fmt: skip
        return done.returncode, done.stderr

    def folder(self, name):
        path = os.path.join(self.work, name)
        os.makedirs(path)
        return path

    def pkcs11(self, **more):
        return {"pkcs11": KEY, "module": SOFTHSM_MODULE, "pin_file": self.pin_file, **more}

    def command(self, sign="yes", log="log"):
        return (f"{sys.executable} '{self.signer}' --log '{os.path.join(self.work, log)}' "
                f"--pkcs12 '{self.p12}' --sign {sign} --file {{file}}")  # fmt: skip

    def test_each_way_signs_the_executable_and_the_package(self):
        url = self.timestamps.url
        cases = [
            ("a key on the token, its chain from the token", self.pkcs11(), False),
            ("a key on the token, timestamped", self.pkcs11(timestamp_url=url), True),
            ("a key on the token, its chain from a file",
             self.pkcs11(cert=self.pki.chain("signer")), False),
            ("a PKCS#12 file, timestamped", dict(pkcs12=self.p12, timestamp_url=url), True),
            ("a PKCS#12 file", dict(pkcs12=self.p12), False),
            ("a signing command", dict(command=self.command()), False),
        ]  # fmt: skip
        for index, (how, settings, timestamped) in enumerate(cases):
            for source in (EXE, MSI):
                with self.subTest(how=how, file=os.path.basename(source)):
                    out = self.folder(f"each {index} {os.path.basename(source)}")
                    target = os.path.join(out, os.path.basename(source))
                    status, said = self.sign(source, target, **settings)
                    self.assertEqual(status, 0, said)
                    problems, verified = verify(target, self.pki, timestamped)
                    self.assertEqual(problems, [], verified)
                    self.assertEqual(glob.glob(os.path.join(out, ".signing-*")), [])

    def test_without_a_timestamp_the_same_input_signs_to_the_same_bytes(self):
        digests = []
        for attempt in range(2):
            out = self.folder(f"twice {attempt}")
            target = os.path.join(out, os.path.basename(EXE))
            status, said = self.sign(
                EXE, target, {"SOURCE_DATE_EPOCH": "1700000000"}, **self.pkcs11()
            )
            self.assertEqual(status, 0, said)
            with open(target, "rb") as f:
                digests.append(hashlib.sha256(f.read()).hexdigest())
        self.assertEqual(digests[0], digests[1])

    def test_refusals_name_the_wrong_input_and_leave_nothing(self):
        refusing = TimestampServer(self.pki, refuse=True).__enter__()
        self.addCleanup(refusing.__exit__, None, None, None)
        web_key = KEY.replace("object=signer", "object=web")
        not_a_module = os.path.join(self.work, "pki", "root.pem")
        cases = [
            ("a wrong PIN", self.pkcs11(pin_file=self.wrong_pin), "the PIN is wrong"),
            ("a module that is not there",
             self.pkcs11(module="/nonexistent/libpkcs11.so"),
             'BRINDLEMOOR_SIGN_MODULE is "/nonexistent/libpkcs11.so", which is no file'),
            ("a module that does not load", self.pkcs11(module=not_a_module),
             f'the PKCS#11 module "{not_a_module}" does not load'),
            ("a key URI that matches nothing",
             self.pkcs11(pkcs11=KEY.replace("signer", "nobody")),
             'matches no private key on the token (its keys: "signer" (id 01), "web" (id 03))'),
            ("a token that is not there", self.pkcs11(pkcs11="pkcs11:token=Other;object=signer"),
             'the key\'s token "Other" is in no slot'),
            ("a certificate of another key", self.pkcs11(pkcs11=web_key,
                                                         cert=self.pki.chain("signer")),
             "does not match the key"),
            ("a certificate not for code signing", self.pkcs11(pkcs11=web_key),
             'the certificate "CN=Brindlemoor test web" is not for code signing'),
            ("a PIN in the URI", self.pkcs11(pkcs11=KEY + "?pin-value=1234"),
             "it holds the PIN (pin-value)"),
            ("a timestamp server that is down",
             self.pkcs11(timestamp_url=free_port_url()), "gave no timestamp"),
            ("a timestamp server that answers with an error",
             dict(pkcs12=self.p12, timestamp_url=refusing.url), "gave no timestamp"),
            ("a signing command that is not there", dict(command="no-such-signer {file}"),
             'the program "no-such-signer" is not found'),
            ("a signing command that fails",
             dict(command=f"{sys.executable} -c 'import sys; sys.exit(3)' {{file}}"),
             "failed on \"" + os.path.basename(EXE) + '" with exit status 3'),
            ("a signing command that signs nothing", dict(command=self.command(sign="no")),
             "the signing command left"),
            ("a signing command with a timestamp",
             dict(command=self.command(), timestamp_url=self.timestamps.url),
             "BRINDLEMOOR_SIGN_TIMESTAMP_URL does not go with BRINDLEMOOR_SIGN_COMMAND"),
            ("two ways at once", dict(pkcs12=self.p12, command=self.command()),
             "give one way to sign, not BRINDLEMOOR_SIGN_PKCS12 and BRINDLEMOOR_SIGN_COMMAND"),
            ("a PIN file without a key", dict(pkcs12=self.p12, pin_file=self.pin_file),
             "BRINDLEMOOR_SIGN_PIN_FILE goes with BRINDLEMOOR_SIGN_PKCS11 only"),
        ]  # fmt: skip
        for index, (how, settings, message) in enumerate(cases):
            with self.subTest(how=how):
                out = self.folder(f"refused {index}")
                target = os.path.join(out, os.path.basename(EXE))
                status, said = self.sign(EXE, target, **settings)
                self.assertEqual(status, 1, said)
                self.assertIn(message, said)
                self.assertNotIn("Traceback", said)
                self.assertNotIn(self.pin, said)
                self.assertEqual(sorted(os.listdir(out)), ["signing.json"])

    def test_the_signing_command_gets_each_path_as_one_argument_and_no_shell(self):
        out = self.folder("a folder; with $(blanks) and `more`")
        target = os.path.join(out, os.path.basename(EXE))
        planted = os.path.join(self.work, "planted")
        note = f"a;b $(touch {planted}) `touch {planted}` && touch {planted}"
        command = self.command(log="argv log") + f" --note '{note}'"
        status, said = self.sign(EXE, target, command=command)
        self.assertEqual(status, 0, said)
        with open(os.path.join(self.work, "argv log"), encoding="utf-8") as f:
            args = json.loads(f.read().splitlines()[-1])
        self.assertEqual(args[args.index("--note") + 1], note)
        # The file it signed is the one that became the target, in the target's folder.
        signed = args[args.index("--file") + 1]
        self.assertEqual(os.path.basename(signed), os.path.basename(EXE))
        self.assertEqual(os.path.dirname(os.path.dirname(signed)), out)
        self.assertFalse(os.path.exists(planted))
        self.assertEqual(verify(target, self.pki, False)[0], [])

    def run_make(self, *args, env=None, cwd=None, arch="x64"):
        """make-launcher for x64 alone unless `arch` says otherwise: one test signs both."""
        done = subprocess.run([sys.executable, MAKE, "--arch", arch, *args], capture_output=True,
                              text=True, env=env or self.token.environment, cwd=cwd)  # fmt: skip
        return done.returncode, done.stdout, done.stderr

    def assertZipShips(self, out, name, exe=None, zip_suffix="win64"):
        """The ZIP in `out` holds the signed executable beside it, byte for byte."""
        with open(os.path.join(out, exe or name + ".exe"), "rb") as f:
            signed = f.read()
        (package,) = glob.glob(os.path.join(out, f"{name}-*-{zip_suffix}.zip"))
        with zipfile.ZipFile(package) as z:
            self.assertEqual(z.read(name + ".exe"), signed, "the ZIP ships another executable")

    def test_make_launcher_signs_with_the_token_and_a_timestamp(self):
        """The whole command: the executable and both packages of each architecture signed
        with the key on the token and timestamped, the packages and the ZIP holding the
        signed executable; the PIN on no process's command line while it ran, and in
        nothing it left."""
        arch = "all" if ARM64_TOOLS else "x64"
        self.builds.append("SignedHarbour")
        out = os.path.join(self.work, "token out")
        found, stop = [], threading.Event()
        watcher = threading.Thread(target=watch_command_lines, args=(self.pin, found, stop))
        watcher.start()
        try:
            status, said, err = self.run_make(
                "--manifest", *MANIFEST, "--name",
                "SignedHarbour", "--sign-pkcs11", KEY, "--sign-module", SOFTHSM_MODULE,
                "--sign-pin-file", self.pin_file, "--timestamp-url", self.timestamps.url,
                "--out", out, arch=arch)  # fmt: skip
        finally:
            stop.set()
            watcher.join()
        self.assertEqual(status, 0, err)
        self.assertIn("signed with the key", said)
        arches = [("SignedHarbour.exe", "x64", "win64")]
        if arch == "all":
            arches.append(("SignedHarbour-arm64.exe", "arm64", "arm64"))
        for exe_name, platform, zip_suffix in arches:
            with self.subTest(arch=platform):
                self.assertSignedSet(out, exe_name, platform, zip_suffix)
        self.assertTrue(found[0] > 0, "the watcher read no command line")
        self.assertEqual(found[1:], [], "the PIN was on a command line")
        for text in (said, err):
            self.assertNotIn(self.pin, text)
        self.assertPinLeftNowhere(out)

    def assertSignedSet(self, out, exe_name, platform, zip_suffix):
        """One architecture's executable and packages signed and timestamped, the packages
        and the ZIP holding that executable."""
        exe = os.path.join(out, exe_name)
        packages = sorted(glob.glob(os.path.join(out, f"SignedHarbour-*-{platform}*.msi")))
        self.assertEqual(len(packages), 2, os.listdir(out))
        for path in [exe] + packages:
            problems, verified = verify(path, self.pki, True)
            self.assertEqual(problems, [], f"{path}: {verified}")
        with open(exe, "rb") as f:
            signed_exe = f.read()
        self.assertZipShips(out, "SignedHarbour", exe_name, zip_suffix)
        for package in packages:
            extracted = os.path.join(self.work, "extracted " + os.path.basename(package))
            subprocess.run(["msiextract", "-C", extracted, package], check=True,
                           capture_output=True)  # fmt: skip
            inside = [p for p in glob.glob(os.path.join(extracted, "**", "SignedHarbour.exe"),
                                           recursive=True)]  # fmt: skip
            self.assertEqual(len(inside), 1, inside)
            with open(inside[0], "rb") as f:
                self.assertEqual(f.read(), signed_exe, package)

    def assertPinLeftNowhere(self, out):
        build = os.path.join(SOURCE_DIR, "build", "brands", "SignedHarbour")
        self.assertEqual(files_holding(self.pin.encode(), [build, out]), [])
        self.check_refusals_leave_out_as_it_was(out)

    def check_refusals_leave_out_as_it_was(self, out):
        """Signing that fails in the build, after an earlier set is in `out`: the step is
        named, the input too, and `out` is as it was."""
        before = tree(out)
        refusing = TimestampServer(self.pki, refuse=True).__enter__()
        self.addCleanup(refusing.__exit__, None, None, None)
        web_key = KEY.replace("object=signer", "object=web")
        base = ["--manifest", *MANIFEST, "--name",
                "SignedHarbour", "--out", out]  # fmt: skip
        token = ["--sign-pkcs11", KEY, "--sign-module", SOFTHSM_MODULE]
        # (arguments, exit status, the step that fails or None, its message)
        cases = [
            ([*token, "--sign-pin-file", self.wrong_pin], 1, "token", "the PIN is wrong"),
            ([*token, "--sign-pin-file", self.pin_file, "--timestamp-url", free_port_url()], 1,
             "package+sign", "gave no timestamp"),
            (["--sign-command", "true {file}"], 1, "package+sign",
             'the signing command left "SignedHarbour.exe" without a signature'),
            (["--sign-command", "true {file}", "--timestamp-url", self.timestamps.url], 2, None,
             "--timestamp-url does not go with --sign-command"),
            (["--sign", self.p12, *token], 2, None,
             "give one way to sign, not --sign and --sign-pkcs11"),
            (["--sign-pin-file", self.pin_file], 2, None,
             "--sign-pin-file goes with --sign-pkcs11 only"),
            ([*token[:2]], 2, None, "--sign-pkcs11 needs --sign-module"),
            ([*token[:2], "--sign-module", "/nonexistent/libpkcs11.so"], 2, None,
             '--sign-module is "/nonexistent/libpkcs11.so", which is no file'),
            ([*token[:2], "--sign-module", self.pki.root, "--sign-pin-file", self.pin_file], 1,
             "token", "does not load"),
            (["--sign-pkcs11", KEY.replace("signer", "nobody"), *token[2:], "--sign-pin-file",
              self.pin_file], 1, "token", "matches no private key on the token"),
            (["--sign-pkcs11", web_key, *token[2:], "--sign-pin-file", self.pin_file,
              "--sign-cert", self.pki.chain("signer")], 1, "package+sign", "does not match the key"),
            (["--sign-pkcs11", web_key, *token[2:], "--sign-pin-file", self.pin_file], 1, "token",
             "is not for code signing"),
            (["--sign-pkcs11", KEY + ";pin-value=" + self.pin, *token[2:]], 2, None,
             "it holds the PIN (pin-value)"),
            (["--sign-command", "no-such-signer {file}"], 2, None,
             'the program "no-such-signer" is not found on PATH'),
            (["--sign-command", "./no-such-signer {file}"], 2, None,
             'the program "./no-such-signer" is no file that can be run'),
            (["--sign-command", "false {file}"], 1, "package+sign", "with exit status 1"),
            (["--sign", self.p12, "--timestamp-url", refusing.url], 1, "package+sign",
             "gave no timestamp"),
            (["--sign", self.p12, "--timestamp-url", f"https://signer:{self.pin}@127.0.0.1/"], 2,
             None, "carries a user name or password"),
        ]  # fmt: skip
        for args, want_status, step, message in cases:
            with self.subTest(args=args):
                status, said, err = self.run_make(*base, *args)
                self.assertEqual(status, want_status, err)
                self.assertIn(message, " ".join(err.split()))
                if step:
                    self.assertIn(f"the {step} step failed", err)
                    self.assertNotIn("FAILED:", err)
                    self.assertNotIn(" -m kit.", err, "a command line in the message")
                if step == "token":
                    self.assertNotIn("configure", said, "the token was looked at after a build")
                self.assertNotIn("Traceback", err)
                self.assertNotIn(self.pin, said + err)
                self.assertEqual(tree(out), before)

    def test_make_launcher_signs_through_a_command_in_order(self):
        """A signing command whose program is given relative to the folder make-launcher is
        started in, as a user types it there."""
        self.builds.append("SignedByCommand")
        out = os.path.join(self.work, "command out, with blanks")
        here = self.folder("where the user is")
        relay = os.path.join(here, "tools", "relay.sh")
        os.makedirs(os.path.dirname(relay))
        with open(relay, "w", encoding="utf-8") as f:
            f.write(f"#!/bin/sh\nexec '{sys.executable}' '{self.signer}' \"$@\"\n")
        os.chmod(relay, 0o755)
        command = "./tools/relay.sh" + self.command(log="make log").split(f"'{self.signer}'", 1)[1]
        status, said, err = self.run_make(
            "--manifest", *MANIFEST, "--name", "SignedByCommand",
            "--sign-command", command, "--out", out, cwd=here)  # fmt: skip
        self.assertEqual(status, 0, err)
        self.assertZipShips(out, "SignedByCommand")
        with open(os.path.join(self.work, "make log"), encoding="utf-8") as f:
            calls = [json.loads(line) for line in f.read().splitlines()]
        signed = [os.path.basename(args[args.index("--file") + 1]) for args in calls]
        self.assertEqual(signed[0], "SignedByCommand.exe")
        self.assertEqual(sorted(signed[1:]), sorted(os.path.basename(p) for p in
                                                    glob.glob(os.path.join(out, "*.msi"))))  # fmt: skip
        self.assertEqual(len(signed), 3)
        for path in glob.glob(os.path.join(out, "*.msi")) + [
            os.path.join(out, "SignedByCommand.exe")
        ]:
            self.assertEqual(verify(path, self.pki, False)[0], [], path)


def watch_command_lines(pin, found, stop):
    """Reads every process's command line until `stop`, again and again; `found` gets the
    number of reads first, then each command line that held the PIN."""
    needle = pin.encode()
    reads = 0
    found.append(0)
    while not stop.is_set():
        for path in glob.glob("/proc/[0-9]*/cmdline"):
            try:
                with open(path, "rb") as f:
                    line = f.read()
            except OSError:
                continue
            reads += 1
            if needle in line:
                found.append(line.replace(b"\0", b" ").decode("utf-8", "replace"))
        found[0] = reads


def files_holding(needle, folders):
    held = []
    for folder in folders:
        for root, _, names in os.walk(folder):
            for name in names:
                path = os.path.join(root, name)
                try:
                    with open(path, "rb") as f:
                        if needle in f.read():
                            held.append(path)
                except OSError:
                    continue
    return held


def tree(folder):
    """Every file below `folder` with its SHA-256."""
    listing = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                listing[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return listing


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
