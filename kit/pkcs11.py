"""PKCS#11 URIs (RFC 7512), which name a key on a token: pkcs11:token=LABEL;object=LABEL,
or id=%01 for its id, each value percent-encoded."""

import re
import urllib.parse
from dataclasses import dataclass, field

from .text import shown

URI_RULE = (
    "an RFC 7512 PKCS#11 URI naming the private key, such as "
    "pkcs11:token=My%20token;object=My%20key (or id=%01 for the key's id)"
)
# RFC 7512's attribute name, and a value of unreserved and percent-encoded characters (with
# the few others it allows unencoded).
_ATTRIBUTE = re.compile(r"[a-z][a-z0-9-]*=[A-Za-z0-9\-._~%:\[\]@!$'()*+,=&/|]*")


class UriRefused(ValueError):
    """A key URI that is not one, or that carries what must not be on a command line."""


@dataclass(frozen=True)
class KeyUri:
    text: str
    path: dict[str, str] = field(default_factory=dict)
    query: dict[str, str] = field(default_factory=dict)

    @property
    def token(self) -> str:
        return self.path.get("token", "")

    @property
    def label(self) -> str:
        return self.path.get("object", "")

    @property
    def id(self) -> str:
        """The id as pkcs11-tool shows it: its bytes in lower-case hexadecimal."""
        return urllib.parse.unquote_to_bytes(self.path.get("id", "")).hex()

    @property
    def pin_file(self) -> str:
        """The file that pin-source names, or ""."""
        source = self.query.get("pin-source", "")
        return source.removeprefix("file:") if source else ""


_PIN_VALUE = re.compile(r"(pin-value=)[^;&?]*", re.IGNORECASE)


def without_pin(text: str) -> str:
    """`text` (a URI, or a message that shows one) with any pin-value blanked out."""
    return _PIN_VALUE.sub(r"\1****", text)


def parse_uri(text: str) -> KeyUri:
    """The attributes of a key URI; raises UriRefused."""
    if not text.startswith("pkcs11:"):
        raise UriRefused(f"it does not start with pkcs11:; give {URI_RULE}")
    body, _, query = text[len("pkcs11:") :].partition("?")
    attributes = {}
    for part, where in ((body, ";"), (query, "&")):
        values = {}
        for item in part.split(where) if part else []:
            if not _ATTRIBUTE.fullmatch(item):
                raise UriRefused(f"its attribute {shown(item)} is not NAME=VALUE; give {URI_RULE}")
            name, _, value = item.partition("=")
            if name in values:
                raise UriRefused(f"it gives {name} twice")
            try:
                values[name] = urllib.parse.unquote(value, errors="strict")
            except UnicodeDecodeError:
                raise UriRefused(f"its {name} is not percent-encoded UTF-8") from None
        attributes[where] = values
    uri = KeyUri(text, attributes[";"], attributes["&"])
    if "pin-value" in uri.query or "pin-value" in uri.path:
        raise UriRefused(
            "it holds the PIN (pin-value), which would then be on a command line; "
            "give the PIN in --sign-pin-file or BRINDLEMOOR_SIGN_PIN instead"
        )
    if "pin-source" in uri.path:
        raise UriRefused("its pin-source is in the path; it belongs in the query (?pin-source=)")
    if uri.path.get("type", "private") != "private":
        raise UriRefused(f"it names a {uri.path['type']} object; it must name the private key")
    if not (uri.label or uri.path.get("id")):
        raise UriRefused(f"it names no key (no object= and no id=); give {URI_RULE}")
    source = uri.query.get("pin-source", "")
    if source and not (source.startswith("file:") or source.startswith("/")):
        raise UriRefused("its pin-source is not a file (file:/path)")
    return uri
