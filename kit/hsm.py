"""The PKCS#11 token a key is on, looked at before anything is signed: the module loads,
the token is in a slot, the one login with the PIN works, the key the URI names is there,
and the certificate chain (from a file, or from the token) is one for code signing. Each
wrong input is named here, where osslsigncode would say "failed loading private key" for
all of them."""

import os
import ssl
import tempfile
from typing import TYPE_CHECKING

from .files import os_reason
from .pkcs11 import KeyUri, parse_uri
from .text import shown
from .tools import openssl, pkcs11tool

if TYPE_CHECKING:
    from .sign import Signing


class SignFailed(Exception):
    """Signing refused or failed; the message names the input that is wrong."""


def look(signing: "Signing", env: dict) -> str:
    """Looks at the token as signing will, before the build; returns what was found."""
    uri = parse_uri(signing.pkcs11)
    pin = pin_of(signing, uri, env)
    with tempfile.TemporaryDirectory(prefix=".token-") as work:
        checked(signing, uri, pin, work, env)
    what = f"object {shown(uri.label)}" if uri.label else f"id {uri.id}"
    return f"the key ({what}) on the token {shown(uri.token or 'in the first slot')}"


def pin_of(signing: "Signing", uri: KeyUri, env: dict) -> bytes:
    """The PIN: the first line of its file (its line ending no part of it), else the
    environment's BRINDLEMOOR_SIGN_PIN."""
    where = signing.pin_file or uri.pin_file
    if where:
        try:
            with open(where, "rb") as f:
                text = f.read(4096)
        except OSError as error:
            raise SignFailed(
                f"the PIN file {shown(where)} cannot be read: {os_reason(error)}"
            ) from None
        pin = text.split(b"\n", 1)[0].removesuffix(b"\r")
        origin = f"the PIN file {shown(where)}"
    else:
        pin = env.get("BRINDLEMOOR_SIGN_PIN", "").encode("utf-8", "surrogateescape")
        origin = "BRINDLEMOOR_SIGN_PIN"
        if "BRINDLEMOOR_SIGN_PIN" not in env:
            raise SignFailed(
                "the token's PIN is not given: give a PIN file (--sign-pin-file, "
                "BRINDLEMOOR_SIGN_PIN_FILE) or set BRINDLEMOOR_SIGN_PIN"
            )
    if not pin:
        raise SignFailed(f"{origin} holds no PIN")
    return pin


def checked(signing: "Signing", uri: KeyUri, pin: bytes, work: str, env: dict) -> str:
    """Looks at the token before anything is signed, so that each wrong input is named
    (osslsigncode says "failed loading private key" for all of them), and logs in once:
    a second try of a wrong PIN would bring a real token nearer to locking itself. Returns
    the certificate chain's file."""
    module = shown(signing.module)
    try:
        labels = pkcs11tool.token_labels(signing.module, env)
    except pkcs11tool.TokenRefused as refused:
        raise SignFailed(
            f"the PKCS#11 module {module} does not load: {without(pin, str(refused))}"
        ) from None
    if uri.token and uri.token not in labels:
        held = ", ".join(shown(t) for t in labels) or "none"
        raise SignFailed(
            f"the key's token {shown(uri.token)} is in no slot of {module} "
            f"(the tokens there: {held})"
        )
    key = _key(signing, uri, pin, env)
    pems = _chain(signing, uri, key, env)
    _check_usage(signing, pems[0])
    chain = os.path.join(work, "chain.pem")
    with open(chain, "wb") as f:
        f.write(b"".join(pems))
    return chain


def _key(signing: "Signing", uri: KeyUri, pin: bytes, env: dict) -> pkcs11tool.TokenObject:
    """The private key the URI names, found after the one login."""
    try:
        keys = pkcs11tool.objects(signing.module, uri.token, "privkey", env, pin)
    except pkcs11tool.TokenRefused as refused:
        if refused.code in ("CKR_PIN_INCORRECT", "CKR_PIN_LEN_RANGE"):
            raise SignFailed(f"the PIN is wrong: the token {shown(uri.token)} refused it") from None
        if refused.code == "CKR_PIN_LOCKED":
            raise SignFailed(
                f"the token {shown(uri.token)} is locked: too many wrong PINs"
            ) from None
        raise SignFailed(f"the token refused the login: {without(pin, str(refused))}") from None
    key = next((k for k in keys if _names(uri, k)), None)
    if key is None:
        listed = sorted(keys, key=lambda k: k.id)
        held = ", ".join(f"{shown(k.label)} (id {k.id})" for k in listed) or "none"
        raise SignFailed(
            f"the key URI {shown(uri.text)} matches no private key on the token (its keys: {held})"
        )
    return key


def _names(uri: KeyUri, key: pkcs11tool.TokenObject) -> bool:
    return (not uri.label or uri.label == key.label) and (not uri.id or uri.id == key.id)


def _chain(signing: "Signing", uri: KeyUri, key: pkcs11tool.TokenObject, env: dict) -> list[bytes]:
    """The certificates to embed, the signer's first: the PEM file given, else the token's
    certificate with the key's id (or label) and the CA certificates there."""
    if signing.cert:
        with open(signing.cert, "rb") as f:
            text = f.read(1024 * 1024)
        end = b"-----END CERTIFICATE-----"
        pems = [
            part.strip() + b"\n" + end + b"\n"
            for part in text.split(end)
            if b"-----BEGIN CERTIFICATE-----" in part
        ]
        if not pems:
            raise SignFailed(f"the certificate file {shown(signing.cert)} holds no PEM certificate")
        return pems
    certs = pkcs11tool.objects(signing.module, uri.token, "cert", env)
    leaf = next((c for c in certs if key.id and c.id == key.id), None) or next(
        (c for c in certs if key.label and c.label == key.label), None
    )
    if leaf is None:
        raise SignFailed(
            f"the token holds no certificate with the key's id ({key.id}) or label "
            f"({shown(key.label)}): give the chain in a file (--sign-cert, BRINDLEMOOR_SIGN_CERT)"
        )
    pems = [_pem(pkcs11tool.certificate(signing.module, uri.token, leaf.id, env))]
    for other in certs:
        if other.id != leaf.id and other.id:
            pem = _pem(pkcs11tool.certificate(signing.module, uri.token, other.id, env))
            if "CA:TRUE" in openssl.extension(pem, "basicConstraints"):
                pems.append(pem)
    return pems


def _pem(der: bytes) -> bytes:
    return ssl.DER_cert_to_PEM_cert(der).encode("ascii")


def _check_usage(signing: "Signing", pem: bytes) -> None:
    """A certificate whose extended key usage leaves out code signing makes a signature
    that Windows refuses."""
    usage = openssl.extension(pem, "extendedKeyUsage")
    if usage and "Code Signing" not in usage and "Any Extended Key Usage" not in usage:
        raise SignFailed(
            f"the certificate {shown(openssl.subject(pem))} is not for code "
            f"signing (its extended key usage: {usage})"
        )


def without(secret: bytes | None, text: str) -> str:
    """`text` with the secret, should a tool have echoed it, blanked out."""
    shown_secret = (secret or b"").decode("utf-8", "replace")
    return text.replace(shown_secret, "****") if len(shown_secret) >= 2 else text
