"""osslsigncode, which signs a Windows executable or installer package with Authenticode."""

from . import run


def sign(source: str, target: str, pkcs12: str, password: str | None, password_file: str,
         timestamp_url: str, epoch: str) -> str:
    """Signs `source` into `target` with SHA-256; returns a problem or "". The password goes
    over a pipe (or stays in its file), never on a command line. With a timestamp server an
    RFC 3161 countersignature keeps the signature valid once the certificate has expired;
    without one, SOURCE_DATE_EPOCH is the signing time, so the same input gives the same
    signed bytes. A missing osslsigncode raises ToolMissing."""
    args = ["sign", "-h", "sha256", "-pkcs12", pkcs12, "-in", source, "-out", target]
    if timestamp_url:
        args += ["-ts", timestamp_url]
    elif epoch:
        args += ["-time", epoch]
    if password_file:
        return run("osslsigncode", "osslsigncode", *args, "-readpass", password_file)[1]
    return run("osslsigncode", "osslsigncode", *args, "-readpass", "/dev/stdin",
               stdin=((password or "") + "\n").encode("utf-8"))[1]
