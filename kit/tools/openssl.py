"""openssl (Debian's openssl), which reads certificates: their uses and whether they are a
CA's."""

from . import ToolFailed, run


def _x509(pem: bytes, *args: str) -> str:
    said, problem = run("openssl", "openssl", "x509", "-noout", *args, stdin=pem, seconds=60)
    if problem:
        raise ToolFailed(problem)
    return said.decode("utf-8", "replace")


def extension(pem: bytes, name: str) -> str:
    """The text of one extension (extendedKeyUsage, basicConstraints) of the certificate in
    `pem`, "" when it has none."""
    text = _x509(pem, "-ext", name)
    lines = text.splitlines()
    return " ".join(line.strip() for line in lines[1:]) if len(lines) > 1 else ""


def subject(pem: bytes) -> str:
    return _x509(pem, "-subject", "-nameopt", "RFC2253").strip().removeprefix("subject=")
