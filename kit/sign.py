"""Signing, as the build runs it: python -m kit.sign SIGNING IN OUT, where SIGNING is the
signing.json that configuration wrote from the BRINDLEMOOR_SIGN_* settings.

There are three ways to sign, and a build uses one:
- a PKCS#12 file (BRINDLEMOOR_SIGN_PKCS12), its password in the file
  BRINDLEMOOR_SIGN_PASSWORD_FILE names or in the environment variable
  BRINDLEMOOR_SIGN_PASSWORD;
- a key on a PKCS#11 token or in an HSM (BRINDLEMOOR_SIGN_PKCS11, an RFC 7512 URI, with the
  vendor's module BRINDLEMOOR_SIGN_MODULE), the certificate chain from BRINDLEMOOR_SIGN_CERT
  or else from the token, the PIN from BRINDLEMOOR_SIGN_PIN_FILE, the environment variable
  BRINDLEMOOR_SIGN_PIN or the URI's pin-source;
- a command of the signing service's own (BRINDLEMOOR_SIGN_COMMAND), run once per file with
  {file} replaced by that file's path, which signs it in place.
BRINDLEMOOR_SIGN_TIMESTAMP_URL names an RFC 3161 server for the first two; without one,
SOURCE_DATE_EPOCH (reproducible-builds.org) is the signing time. No password or PIN is ever
put on a command line or printed. OUT appears only when it is signed."""

import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import re
from dataclasses import asdict, dataclass, fields

from .files import os_reason
from .address import address_problem
from .pkcs11 import UriRefused, parse_uri, without_pin
from .hsm import SignFailed, checked, pin_of, without
from .settings import SETTINGS
from .text import shown, visible
from .tools import ToolFailed, complete, osslsigncode
from .signals import run_main

# How long a signing command may take for one file.
COMMAND_SECONDS = 600
# The DER encoding of 1.3.6.1.4.1.311.3.3.1, the attribute an RFC 3161 countersignature is
# carried in.
_RFC3161_ATTRIBUTE = bytes.fromhex("060a2b060104018237030301")
_PE_MAGIC, _MSI_MAGIC = b"MZ", bytes.fromhex("d0cf11e0a1b11ae1")


# The ways to sign, each the field that chooses it.
ROUTES = ("pkcs12", "pkcs11", "command")


@dataclass(frozen=True)
class Signing:
    """The BRINDLEMOOR_SIGN_* settings, each "" when not given."""

    pkcs12: str = ""
    password_file: str = ""
    pkcs11: str = ""
    module: str = ""
    cert: str = ""
    pin_file: str = ""
    command: str = ""
    timestamp_url: str = ""

    @property
    def route(self) -> str:
        """ "pkcs12", "pkcs11", "command", or "" for no signing (one of them once `problem`
        has passed the settings)."""
        return next((name for name in ROUTES if getattr(self, name)), "")


# Each field's setting, in the table's order.
_SETTING = {f.name: f"BRINDLEMOOR_SIGN_{f.name.upper()}" for f in fields(Signing)}
_TABLE = {s.name: s for s in SETTINGS}
# The fields that name a file, as the table's kinds say.
PATH_FIELDS = tuple(name for name, setting in _SETTING.items() if _TABLE[setting].is_path)


def signing_of(settings: dict[str, str]) -> Signing:
    """The signing settings among `settings` (setting name to value)."""
    return Signing(**{name: settings.get(setting, "") for name, setting in _SETTING.items()})


def label(name: str, options: bool) -> str:
    """How a message names a field: its make-launcher option, or its setting."""
    setting = _SETTING[name]
    return (_TABLE[setting].option or setting) if options else setting


def problem(signing: Signing, options: bool = False) -> str:
    """Why the settings do not make one way to sign, or "". `options`: the message names
    make-launcher's options rather than the settings."""

    def n(name: str) -> str:
        return label(name, options)

    routes = [name for name in ROUTES if getattr(signing, name)]
    if len(routes) > 1:
        return f"give one way to sign, not {' and '.join(n(r) for r in routes)}"
    for name, route in (
        ("password_file", "pkcs12"),
        ("module", "pkcs11"),
        ("cert", "pkcs11"),
        ("pin_file", "pkcs11"),
    ):
        if getattr(signing, name) and not getattr(signing, route):
            return f"{n(name)} goes with {n(route)} only"
    if signing.timestamp_url and signing.command:
        return (
            f"{n('timestamp_url')} does not go with {n('command')}: the signing command "
            "timestamps, if it is asked to, with its own options"
        )
    if signing.timestamp_url and not signing.route:
        return f"{n('timestamp_url')} goes with a way to sign only"
    if signing.pkcs11 and not signing.module:
        return f"{n('pkcs11')} needs {n('module')}, the token's PKCS#11 library"
    return (
        _value_problem(signing, n)
        or _uri_problem(signing, n)
        or _command_problem(signing, n)
        or _file_problem(signing, n)
    )


def _value_problem(signing: Signing, n) -> str:
    for name in ("pkcs11", "command", "timestamp_url"):
        value = getattr(signing, name)
        if any(ord(c) < 32 or ord(c) == 127 for c in value):
            return f"{n(name)} {shown(without_pin(value))} holds a control character"
    url = signing.timestamp_url
    refused = address_problem(url, ("http", "https"), bare_host=True) if url else ""
    if refused:
        # A password given in the address is not shown back.
        url = re.sub(r"//[^/?#]*@", "//****@", url)
        return f"{n('timestamp_url')} {shown(url)} is refused: {refused}"
    return ""


def _uri_problem(signing: Signing, n) -> str:
    if not signing.pkcs11:
        return ""
    try:
        uri = parse_uri(signing.pkcs11)
    except UriRefused as refused:
        return f"{n('pkcs11')} {shown(without_pin(signing.pkcs11))} is refused: {refused}"
    if uri.pin_file and signing.pin_file:
        return f"give the PIN once: in {n('pin_file')} or in the URI's pin-source, not both"
    if uri.pin_file and not os.path.isfile(uri.pin_file):
        return f"the pin-source of {n('pkcs11')} ({shown(uri.pin_file)}) is no file"
    return ""


def _command_problem(signing: Signing, n) -> str:
    if not signing.command:
        return ""
    try:
        words = shlex.split(signing.command)
    except ValueError as error:
        return f"{n('command')} {shown(signing.command)} cannot be split into words: {error}"
    if not words:
        return f"{n('command')} is empty"
    if not any("{file}" in word for word in words):
        return (
            f"{n('command')} {shown(signing.command)} does not say where the file goes: "
            "put {file} where its path belongs"
        )
    program = words[0]
    if os.sep in program or "/" in program:
        if not (os.path.isfile(program) and os.access(program, os.X_OK)):
            return f"{n('command')}: the program {shown(program)} is no file that can be run"
    elif not shutil.which(program):
        return f"{n('command')}: the program {shown(program)} is not found on PATH"
    return ""


def resolved_command(command: str, base: str) -> str:
    """The signing command with its program as the user typed it: a path with a folder in it
    taken from `base`, the folder the command was given in (a build runs it elsewhere); a
    bare name left to be found on PATH."""
    try:
        words = shlex.split(command)
    except ValueError:
        return command  # refused as it stands by problem()
    if not words or os.path.isabs(words[0]) or not (os.sep in words[0] or "/" in words[0]):
        return command
    return shlex.join([os.path.normpath(os.path.join(base, words[0])), *words[1:]])


def _file_problem(signing: Signing, n) -> str:
    for name in PATH_FIELDS:
        path = getattr(signing, name)
        if path and not os.path.isfile(path):
            return f"{n(name)} is {shown(path)}, which is no file"
    return ""


def command_words(command: str, path: str) -> list[str]:
    """The signing command's words as a POSIX shell splits them, {file} replaced by `path`
    in each: one argument whatever the path holds, and never read by a shell."""
    return [word.replace("{file}", path) for word in shlex.split(command)]


def sign(signing: Signing, source: str, target: str, env: dict) -> None:
    """Signs `source` into `target`, which appears only signed; raises SignFailed."""
    work = tempfile.mkdtemp(prefix=".signing-", dir=os.path.dirname(os.path.abspath(target)))
    # The file keeps its name: a signing service's tool may go by the extension.
    partial = os.path.join(work, os.path.basename(target))
    try:
        if signing.route == "command":
            _by_command(signing, source, partial, env)
        else:
            key, secret, secret_file = _key(signing, work, env)
            _by_osslsigncode(signing, source, partial, key, secret, secret_file, env)
        _check_signed(signing, partial, work)
        os.replace(partial, target)
    except OSError as error:
        raise SignFailed(f"{shown(target)} cannot be written: {os_reason(error)}") from None
    finally:
        shutil.rmtree(work, ignore_errors=True)


def _key(signing: Signing, work: str, env: dict) -> tuple[list[str], bytes | None, str]:
    """osslsigncode's key arguments, the secret for its pipe and the file that holds one."""
    if signing.route == "pkcs12":
        password = None if signing.password_file else env.get("BRINDLEMOOR_SIGN_PASSWORD", "")
        return (
            ["-pkcs12", signing.pkcs12],
            None if password is None else password.encode(),
            signing.password_file,
        )
    uri = parse_uri(signing.pkcs11)
    pin = pin_of(signing, uri, env)
    chain = checked(signing, uri, pin, work, env)
    return ["-pkcs11module", signing.module, "-key", signing.pkcs11, "-certs", chain], pin, ""


def _by_osslsigncode(
    signing: Signing,
    source: str,
    partial: str,
    key: list[str],
    secret: bytes | None,
    secret_file: str,
    env: dict,
) -> None:
    epoch = env.get("SOURCE_DATE_EPOCH", "")
    said = osslsigncode.sign(
        source, partial, key, secret, secret_file, signing.timestamp_url, epoch, env
    )
    if not said and os.path.isfile(partial) and os.path.getsize(partial):
        return
    said = without(secret, said)
    if signing.route == "pkcs12":
        _timestamp_note(signing, source, partial, key, secret, secret_file, env)
        raise SignFailed(
            f"could not sign {shown(source)} with {shown(signing.pkcs12)}: a wrong "
            "password, or not a PKCS#12 file of a certificate and its key"
        )
    if said == osslsigncode.KEY_MISMATCH:
        where = shown(signing.cert) if signing.cert else "on the token"
        raise SignFailed(f"the certificate {where} does not match the key {shown(signing.pkcs11)}")
    _timestamp_note(signing, source, partial, key, secret, secret_file, env)
    raise SignFailed(f"could not sign {shown(source)} with the key {shown(signing.pkcs11)}: {said}")


def _timestamp_note(
    signing: Signing,
    source: str,
    partial: str,
    key: list[str],
    secret: bytes | None,
    secret_file: str,
    env: dict,
) -> None:
    """When a timestamp was asked for and signing failed: if the same signing without it
    works, the server is what failed, and the message says so."""
    if not signing.timestamp_url:
        return
    trial = partial + ".untimestamped"
    if osslsigncode.sign(source, trial, key, secret, secret_file, "", "", env):
        return
    os.remove(trial)
    raise SignFailed(
        f"the timestamp server {shown(signing.timestamp_url)} gave no timestamp "
        "(it cannot be reached, or it answered with an error); nothing is shipped "
        "without the timestamp that was asked for"
    )


def _by_command(signing: Signing, source: str, partial: str, env: dict) -> None:
    shutil.copyfile(source, partial)
    words = command_words(signing.command, partial)
    program = shutil.which(words[0], path=env.get("PATH"))
    if not program:
        raise SignFailed(f"the signing command: the program {shown(words[0])} is not found")
    try:
        done = complete([program, *words[1:]], seconds=COMMAND_SECONDS, env=env)
    except OSError as error:
        raise SignFailed(
            f"the signing command: {shown(words[0])} could not be started: {os_reason(error)}"
        ) from None
    except subprocess.TimeoutExpired:
        raise SignFailed(f"the signing command took longer than {COMMAND_SECONDS} s") from None
    if done.returncode:
        said = " ".join((done.stderr or done.stdout).decode("utf-8", "replace").split())[-300:]
        raise SignFailed(
            f"the signing command failed on {shown(os.path.basename(partial))} "
            f"with exit status {done.returncode}: {said or 'it said nothing'}"
        )


def _check_signed(signing: Signing, path: str, work: str) -> None:
    """The file is still an executable or a package, it carries a signature, and that has
    its timestamp when one was asked for: a signer that said it succeeded is not taken at
    its word."""
    name = shown(os.path.basename(path))
    with open(path, "rb") as f:
        head = f.read(8)
    if not (head.startswith(_PE_MAGIC) or head == _MSI_MAGIC):
        raise SignFailed(f"after signing, {name} is no longer an executable or a package")
    signature = os.path.join(work, "signature.der")
    if not osslsigncode.signature(path, signature):
        how = "the signing command" if signing.route == "command" else "osslsigncode"
        raise SignFailed(f"{how} left {name} without a signature")
    with open(signature, "rb") as f:
        if signing.timestamp_url and _RFC3161_ATTRIBUTE not in f.read():
            raise SignFailed(
                f"the signature of {name} has no timestamp from {shown(signing.timestamp_url)}"
            )


def main(argv: list[str]) -> int:
    if len(argv) != 4:
        print("usage: python -m kit.sign SIGNING IN OUT", file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding="utf-8") as f:
            signing = Signing(**json.load(f))
    except (OSError, ValueError, TypeError) as error:
        print(visible(f"sign: {shown(argv[1])} cannot be read: {error}"), file=sys.stderr)
        return 1
    try:
        refused = problem(signing)
        if refused:
            raise SignFailed(refused)
        sign(signing, argv[2], argv[3], dict(os.environ))
    except (SignFailed, ToolFailed) as failure:
        print(visible(f"sign: {failure}"), file=sys.stderr)
        return 1
    return 0


def write_signing(signing: Signing, path: str) -> None:
    """The settings as the signing step reads them."""
    with open(path, "w", encoding="utf-8") as f:
        json.dump(asdict(signing), f, ensure_ascii=False, indent=2, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    sys.exit(run_main("sign", main, sys.argv))
