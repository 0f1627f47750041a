"""What the signing tests sign with, made at each run: a test PKI (a root, an intermediate,
a code-signing certificate, one for time stamping and one for web servers only), a SoftHSM2
token holding the signer's key and certificates, and an RFC 3161 timestamp server on
127.0.0.1 (openssl ts -reply behind http.server)."""

import http.server
import os
import socket
import subprocess
import tempfile
import threading
from dataclasses import dataclass

SOFTHSM_MODULE = "/usr/lib/softhsm/libsofthsm2.so"
TOKEN = "Brindlemoor test token"

_EXTENSIONS = """[intermediate]
basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[signer]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[tsa]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=critical,timeStamping
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[web]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
"""

_TSA_CONFIG = """[tsa]
default_tsa = tsa_config
[tsa_config]
serial = {serial}
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""


def _openssl(*args: str) -> None:
    subprocess.run(["openssl", *args], check=True, capture_output=True)


@dataclass(frozen=True)
class Pki:
    folder: str

    def path(self, name: str) -> str:
        return os.path.join(self.folder, name)

    @property
    def root(self) -> str:
        return self.path("root.pem")

    def chain(self, leaf: str) -> str:
        """A PEM file of `leaf`'s certificate and the intermediate, as a vendor gives it."""
        path = self.path(f"{leaf}-chain.pem")
        with open(path, "w", encoding="ascii") as out:
            for name in (f"{leaf}.pem", "intermediate.pem"):
                with open(self.path(name), encoding="ascii") as f:
                    out.write(f.read())
        return path


def make_pki(folder: str) -> Pki:
    """A root, an intermediate it signs, and below that the certificates "signer" (code
    signing), "tsa" (time stamping) and "web" (server authentication only), each with its
    key in NAME.key."""
    os.makedirs(folder, exist_ok=True)
    pki = Pki(folder)
    p = pki.path
    with open(p("extensions.cnf"), "w", encoding="ascii") as f:
        f.write(_EXTENSIONS)
    ca = "basicConstraints=critical,CA:TRUE"
    usage = "keyUsage=critical,keyCertSign,cRLSign"
    subject = "/CN=Brindlemoor test root"
    _openssl(
        *"req -x509 -newkey rsa:2048 -nodes -days 2 -subj".split(),
        subject,
        "-keyout",
        p("root.key"),
        "-out",
        p("root.pem"),
        "-addext",
        ca,
        "-addext",
        usage,
    )
    for name, issuer in (
        ("intermediate", "root"),
        ("signer", "intermediate"),
        ("tsa", "intermediate"),
        ("web", "intermediate"),
    ):
        _openssl(
            "req",
            "-newkey",
            "rsa:2048",
            "-nodes",
            "-subj",
            f"/CN=Brindlemoor test {name}",
            "-keyout",
            p(f"{name}.key"),
            "-out",
            p(f"{name}.csr"),
        )
        _openssl(
            "x509",
            "-req",
            "-in",
            p(f"{name}.csr"),
            "-CA",
            p(f"{issuer}.pem"),
            "-CAkey",
            p(f"{issuer}.key"),
            "-CAcreateserial",
            "-days",
            "2",
            "-extfile",
            p("extensions.cnf"),
            "-extensions",
            name,
            "-out",
            p(f"{name}.pem"),
        )
    return pki


@dataclass(frozen=True)
class Token:
    """A SoftHSM2 token: the environment that finds it, and its user PIN."""

    environment: dict
    pin: str

    def tool(self, *args: str) -> subprocess.CompletedProcess:
        """pkcs11-tool on the token, logged in with its PIN, which goes over the environment
        and never onto a command line."""
        env = dict(self.environment, TEST_TOKEN_PIN=self.pin)
        return subprocess.run(
            [
                "pkcs11-tool",
                "--module",
                SOFTHSM_MODULE,
                "--token-label",
                TOKEN,
                "--login",
                "--pin",
                "env:TEST_TOKEN_PIN",
                *args,
            ],
            env=env,
            check=True,
            capture_output=True,
        )


def make_token(folder: str, pki: Pki, pin: str) -> Token:
    """A token holding the signer's key and certificate (id 01, label "signer"), the key and
    certificate of "web" (id 03, label "web"), and the intermediate's certificate."""
    tokens = os.path.join(folder, "tokens")
    os.makedirs(tokens, exist_ok=True)
    config = os.path.join(folder, "softhsm2.conf")
    with open(config, "w", encoding="ascii") as f:
        f.write(f"directories.tokendir = {tokens}\nobjectstore.backend = file\nlog.level = ERROR\n")
    environment = dict(os.environ, SOFTHSM2_CONF=config)
    # softhsm2-util takes PINs on its command line only: this throwaway token's are set up
    # before any watcher of command lines starts.
    subprocess.run(
        [
            "softhsm2-util",
            "--init-token",
            "--free",
            "--label",
            TOKEN,
            "--so-pin",
            "so-" + pin,
            "--pin",
            pin,
        ],
        env=environment,
        check=True,
        capture_output=True,
    )
    token = Token(environment, pin)
    for name, ident in (("signer", "01"), ("intermediate", "02"), ("web", "03")):
        der = pki.path(f"{name}.der")
        _openssl("x509", "-in", pki.path(f"{name}.pem"), "-outform", "DER", "-out", der)
        token.tool("--write-object", der, "--type", "cert", "--id", ident, "--label", name)
        if name != "intermediate":
            token.tool(
                "--write-object",
                pki.path(f"{name}.key"),
                "--type",
                "privkey",
                "--id",
                ident,
                "--label",
                name,
            )
    return token


class _Stamper(http.server.BaseHTTPRequestHandler):
    def do_POST(self):  # noqa: N802 (http.server's name)
        if self.server.refuse:
            self.send_error(503, "no timestamps today")
            return
        length = int(self.headers.get("Content-Length", "0"))
        query = self.rfile.read(length)
        with tempfile.TemporaryDirectory() as work:
            request, reply = os.path.join(work, "q.tsq"), os.path.join(work, "r.tsr")
            with open(request, "wb") as f:
                f.write(query)
            pki = self.server.pki
            made = subprocess.run(
                [
                    "openssl",
                    "ts",
                    "-reply",
                    "-config",
                    self.server.config,
                    "-queryfile",
                    request,
                    "-signer",
                    pki.path("tsa.pem"),
                    "-inkey",
                    pki.path("tsa.key"),
                    "-chain",
                    pki.path("intermediate.pem"),
                    "-out",
                    reply,
                ],
                capture_output=True,
            )
            if made.returncode or not os.path.isfile(reply):
                self.send_error(500, "openssl ts -reply failed")
                return
            with open(reply, "rb") as f:
                body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class TimestampServer:
    """An RFC 3161 server on 127.0.0.1 for as long as the `with` lasts; `url` is its address.
    With `refuse`, it answers every request with an HTTP error."""

    def __init__(self, pki: Pki, refuse: bool = False):
        self.pki = pki
        self.refuse = refuse

    def __enter__(self):
        config = self.pki.path("tsa.cnf")
        with open(config, "w", encoding="ascii") as f:
            f.write(_TSA_CONFIG.format(serial=self.pki.path("tsa.serial")))
        with open(self.pki.path("tsa.serial"), "w", encoding="ascii") as f:
            f.write("01\n")
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Stamper)
        self.server.pki, self.server.config = self.pki, config
        self.server.refuse = self.refuse
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


def free_port_url() -> str:
    """An http address on 127.0.0.1 where nothing listens (the port was just let go)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"http://127.0.0.1:{s.getsockname()[1]}/"
