"""pkcs11-tool (Debian's opensc), which looks into a PKCS#11 token through its module: the
tokens there, the keys and certificates on one. A PIN goes over the environment
(--pin env:NAME), never onto a command line."""

import os
import tempfile
from dataclasses import dataclass

from . import complete, installed

# The environment variable the PIN reaches pkcs11-tool in.
PIN_VARIABLE = "BRINDLEMOOR_PKCS11_TOOL_PIN"
SECONDS = 120


@dataclass(frozen=True)
class TokenObject:
    kind: str  # "cert" or "privkey"
    label: str
    id: str  # hexadecimal, lower case


class TokenRefused(Exception):
    """pkcs11-tool failed; `code` is the PKCS#11 return value it reported (CKR_PIN_INCORRECT
    and the like) or "", and the message holds its words."""

    def __init__(self, message: str, code: str) -> None:
        super().__init__(message)
        self.code = code


def _tool(module: str, args: list[str], env: dict, pin: bytes | None = None) -> bytes:
    found = installed("pkcs11-tool", "opensc")
    env = dict(env)
    if pin is not None:
        env[PIN_VARIABLE] = pin.decode("utf-8", "surrogateescape")
        args = ["--login", "--pin", f"env:{PIN_VARIABLE}", *args]
    done = complete([found, "--module", module, *args], seconds=SECONDS, env=env)
    if done.returncode:
        said = (done.stderr + done.stdout).decode("utf-8", "replace")
        # pkcs11-tool names the return value of the call that failed ("rv = CKR_...").
        code = next((word.strip("(),") for word in said.split() if word.startswith("CKR_")), "")
        raise TokenRefused(" ".join(said.split())[:300], code)
    return done.stdout


def token_labels(module: str, env: dict) -> list[str]:
    """The labels of the tokens in the module's slots; a module that does not load raises
    TokenRefused."""
    listing = _tool(module, ["--list-token-slots"], env).decode("utf-8", "replace")
    return [
        line.split(":", 1)[1].strip()
        for line in listing.splitlines()
        if line.strip().startswith("token label") and ":" in line
    ]


def objects(
    module: str, token: str, kind: str, env: dict, pin: bytes | None = None
) -> list[TokenObject]:
    """The objects of `kind` ("cert", or "privkey", which needs the PIN) on the token
    labelled `token` (the first token when ""). A wrong PIN raises TokenRefused with code
    CKR_PIN_INCORRECT."""
    args = (["--token-label", token] if token else []) + ["--list-objects", "--type", kind]
    found, label, ident = [], None, None
    for line in _tool(module, args, env, pin).decode("utf-8", "replace").splitlines() + ["x"]:
        if not line.startswith(" ") and label is not None:
            found.append(TokenObject(kind, label, (ident or "").lower()))
            label, ident = None, None
        if not line.startswith(" "):
            label = "" if "Object" in line else None
        elif label is not None and line.strip().startswith("label:"):
            label = line.split(":", 1)[1].strip()
        elif label is not None and line.strip().startswith("ID:"):
            ident = line.split(":", 1)[1].strip()
    return found


def certificate(module: str, token: str, ident: str, env: dict) -> bytes:
    """The DER bytes of the certificate with id `ident` (hexadecimal) on the token."""
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "cert.der")
        args = (["--token-label", token] if token else []) + [
            "--read-object",
            "--type",
            "cert",
            "--id",
            ident,
            "--output-file",
            out,
        ]
        _tool(module, args, env)
        with open(out, "rb") as f:
            return f.read()
