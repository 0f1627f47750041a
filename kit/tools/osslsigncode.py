"""osslsigncode, which signs a Windows executable or installer package with Authenticode,
and reads a signature back out of one."""

import subprocess

from ..files import os_reason
from ..text import SHOWN_CHARACTERS, visible
from . import complete, installed, run

# How long a signing may take: a token or a timestamp server far away is slow, a hung one is
# not waited for without end.
SIGN_SECONDS = 300
# What sign returns when the certificate's public key is not the key's.
KEY_MISMATCH = "the certificate does not match the key"


def sign(
    source: str,
    target: str,
    key: list[str],
    secret: bytes | None,
    secret_file: str,
    timestamp_url: str,
    epoch: str,
    env: dict | None = None,
) -> str:
    """Signs `source` into `target` with SHA-256 and the key arguments `key` (-pkcs12 FILE,
    or -pkcs11module with -key and -certs); returns a problem or "". The password or PIN
    stays in its file or goes over a pipe, never on a command line. With a timestamp server
    an RFC 3161 countersignature keeps the signature valid once the certificate has expired;
    without one, SOURCE_DATE_EPOCH is the signing time, so the same input gives the same
    signed bytes. A missing osslsigncode raises ToolMissing."""
    args = ["sign", "-h", "sha256", *key, "-in", source, "-out", target]
    if timestamp_url:
        args += ["-ts", timestamp_url]
    elif epoch:
        args += ["-time", epoch]
    if secret_file:
        args += ["-readpass", secret_file]
    elif secret is not None:
        args += ["-readpass", "/dev/stdin"]
    status, said = _signing(args, (secret or b"") + b"\n", env)
    if not status:
        return ""
    # OpenSSL's reason, from X509_check_private_key, for a certificate of another key.
    if "key values mismatch" in said:
        return KEY_MISMATCH
    lines = [line for line in said.splitlines() if line.strip()]
    return "osslsigncode failed: " + visible(" ".join(lines[:3])[:SHOWN_CHARACTERS])


def _signing(args: list[str], stdin: bytes, env: dict | None) -> tuple[int, str]:
    """osslsigncode's exit status and all it said (run() would cut its words short of the
    OpenSSL reason that tells a mismatched certificate)."""
    found = installed("osslsigncode", "osslsigncode")
    try:
        done = complete([found, *args], stdin, SIGN_SECONDS, env=env)
    except subprocess.TimeoutExpired:
        return 1, f"osslsigncode took longer than {SIGN_SECONDS} s"
    except OSError as error:
        return 1, f"osslsigncode could not be started: {os_reason(error)}"
    return done.returncode, (done.stderr + done.stdout).decode("utf-8", "replace")


def signature(path: str, out: str) -> bool:
    """Whether `path` carries an Authenticode signature, which is then written to `out`
    (DER)."""
    return not run("osslsigncode", "osslsigncode", "extract-signature", "-in", path, "-out", out)[1]
