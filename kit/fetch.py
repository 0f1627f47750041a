"""The bounded https client of the site import: https only, TLS always verified, every
size bounded before it is read, and every request bounded in time from connect to its last
byte, redirects included, and within the whole import's time."""

import http.client
import ssl
import time
import urllib.error
import urllib.parse
import urllib.request

from .text import cut, said, shown

# One request, from connect to the last byte of its body (redirects included), and the
# whole import: neither can be stretched by a server that answers a byte at a time.
REQUEST_SECONDS = 30
IMPORT_SECONDS = 120
MAX_REDIRECTS = 5


class _Redirects(urllib.request.HTTPRedirectHandler):
    """Follows at most MAX_REDIRECTS redirects, and only to https."""

    max_redirections = MAX_REDIRECTS

    def redirect_request(self, req, fp, code, msg, headers, newurl):
        target = urllib.parse.urljoin(req.full_url, newurl)
        if not target.startswith("https://"):
            raise urllib.error.URLError(f"{req.full_url} redirects to {target}, which is not https")
        return super().redirect_request(req, fp, code, msg, headers, target)


class _DeadlineSocket(ssl.SSLSocket):
    """A TLS socket that gives each handshake, read and write only the time left before
    its request's deadline. A socket timeout alone bounds one silence, not the request:
    a server that sends a byte every few seconds, or "100 Continue" forever, would hold it
    for hours."""

    deadline = 0.0

    def _time_left(self):
        left = self.deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("the time for the request is up")
        self.settimeout(left)

    def do_handshake(self, *args, **kwargs):
        self._time_left()
        return super().do_handshake(*args, **kwargs)

    def read(self, *args, **kwargs):
        self._time_left()
        return super().read(*args, **kwargs)

    def recv_into(self, *args, **kwargs):
        self._time_left()
        return super().recv_into(*args, **kwargs)

    def sendall(self, *args, **kwargs):
        self._time_left()
        return super().sendall(*args, **kwargs)


def tls_context(ca_file: str | None, deadline: float) -> ssl.SSLContext:
    """A client context that always verifies (the system's roots, or only CA_FILE's), and
    whose sockets end at `deadline`."""
    context = (
        ssl.create_default_context(cafile=ca_file) if ca_file else ssl.create_default_context()
    )
    context.check_hostname = True
    context.verify_mode = ssl.CERT_REQUIRED
    context.sslsocket_class = type("RequestSocket", (_DeadlineSocket,), {"deadline": deadline})
    return context


def ca_problem(ca_file: str | None) -> str:
    """Why the CA bundle a user named cannot be trusted, or "": it must be a PEM file that
    holds at least one certificate."""
    if not ca_file:
        return ""
    try:
        ssl.create_default_context(cafile=ca_file)
    except (ssl.SSLError, OSError, ValueError) as error:
        return f"--ca-file {shown(ca_file)} is not a PEM bundle of certificates: {said(error)}"
    return ""


def fetch(
    url: str, limit: int, ca_file: str | None, import_deadline: float
) -> tuple[str, bytes, str, str]:
    """(final address, bytes, content type, problem) of one https GET, read against a size
    limit and a deadline. A body that ends before its Content-Length, or whose chunked
    encoding breaks, is a failed fetch, never a short file."""
    if not url.startswith("https://"):
        return url, b"", "", f"{shown(url)} is not an https address; only https is fetched"
    deadline = min(time.monotonic() + REQUEST_SECONDS, import_deadline)
    if deadline <= time.monotonic():
        return (
            url,
            b"",
            "",
            (f"{shown(url)} is not fetched: the import has taken its {IMPORT_SECONDS} s"),
        )
    opener = urllib.request.build_opener(
        urllib.request.HTTPSHandler(context=tls_context(ca_file, deadline)), _Redirects()
    )
    request = urllib.request.Request(url, headers={"User-Agent": "Brindlemoor-import/1"})
    try:
        with opener.open(request, timeout=REQUEST_SECONDS) as response:
            return _read_response(response, limit)
    except urllib.error.HTTPError as error:
        return (
            url,
            b"",
            "",
            (f"{shown(error.geturl() or url)} answered {error.code} {cut(str(error.reason))}"),
        )
    except (OSError, ValueError, http.client.HTTPException) as error:
        if time.monotonic() >= deadline:
            if deadline == import_deadline:
                return (
                    url,
                    b"",
                    "",
                    (f"the import's {IMPORT_SECONDS} s ran out while {shown(url)} was fetched"),
                )
            return url, b"", "", f"{shown(url)} was not answered in full within {REQUEST_SECONDS} s"
        return url, b"", "", f"{shown(url)}: {_fetch_reason(error)}"


def _read_response(response, limit: int) -> tuple[str, bytes, str, str]:
    """fetch's answer from an open response, whose body is read up to `limit` bytes."""
    final = response.geturl()
    declared = response.headers.get("Content-Length", "")
    if declared.isdigit() and int(declared) > limit:
        return final, b"", "", f"{shown(final)} is {declared} bytes, more than the {limit} allowed"
    body = bytearray()
    while True:
        piece = response.read(64 * 1024)
        if not piece:
            break
        body += piece
        if len(body) > limit:
            return final, b"", "", f"{shown(final)} is more than the {limit} bytes allowed"
    if declared.isdigit() and len(body) != int(declared):
        return (
            final,
            b"",
            "",
            (f"{shown(final)} broke off after {len(body)} of its {declared} bytes"),
        )
    return final, bytes(body), response.headers.get("Content-Type", ""), ""


def _fetch_reason(error):
    reason = error.reason if isinstance(error, urllib.error.URLError) else error
    if isinstance(reason, ssl.SSLCertVerificationError):
        return f"its certificate is refused: {reason.verify_message or reason}"
    if isinstance(reason, ssl.SSLError):
        return f"TLS failed: {reason}"
    if isinstance(reason, http.client.IncompleteRead):
        return "the transfer broke off"
    if isinstance(reason, http.client.HTTPException):
        return f"the answer is not well-formed HTTP ({type(reason).__name__})"
    return said(reason)
