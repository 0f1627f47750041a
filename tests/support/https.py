"""Sites on 127.0.0.1 for the tests: a CA and a server certificate made at each run, an
https (or plain http) server whose answers are a table of routes, and the answers a route
can give, well-formed and not."""

import base64
import http.server
import os
import ssl
import subprocess
import threading
import time
import urllib.parse


def make_ca(work):
    """A CA and one server certificate for 127.0.0.1 signed by it; returns their files."""

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    ca_key, ca, key, csr, cert, ext = (
        os.path.join(work, n)
        for n in ("ca.key", "ca.crt", "site.key", "site.csr", "site.crt", "site.ext")
    )
    openssl(
        "req",
        "-x509",
        "-newkey",
        "ec",
        "-pkeyopt",
        "ec_paramgen_curve:prime256v1",
        "-nodes",
        "-days",
        "1",
        "-subj",
        "/CN=Brindlemoor test CA",
        "-keyout",
        ca_key,
        "-out",
        ca,
        "-addext",
        "basicConstraints=critical,CA:TRUE",
        "-addext",
        "keyUsage=critical,keyCertSign,cRLSign",
    )
    openssl(
        "req",
        "-newkey",
        "ec",
        "-pkeyopt",
        "ec_paramgen_curve:prime256v1",
        "-nodes",
        "-subj",
        "/CN=127.0.0.1",
        "-keyout",
        key,
        "-out",
        csr,
    )
    with open(ext, "w", encoding="ascii") as f:
        f.write(
            "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
            "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid,issuer\n"
            "extendedKeyUsage=serverAuth\n"
        )
    openssl(
        "x509",
        "-req",
        "-in",
        csr,
        "-CA",
        ca,
        "-CAkey",
        ca_key,
        "-CAcreateserial",
        "-days",
        "1",
        "-extfile",
        ext,
        "-out",
        cert,
    )
    return ca, cert, key


def serve(cert=None, key=None):
    """A server on 127.0.0.1 whose answers are its `routes` (path -> status, headers,
    body, or a function that answers on the handler itself), https when given a
    certificate; every path asked for lands in `asked`."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.server.asked.append(self.path)
            route = self.server.routes.get(self.path)
            if callable(route):
                try:
                    route(self)
                except (ConnectionError, ssl.SSLError):
                    pass
                return
            status, headers, body = self.server.routes.get(
                self.path, (404, {"Content-Type": "text/plain"}, b"not here\n")
            )
            self.send_response(status)
            for name, value in headers.items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                self.wfile.write(body)
            except (ConnectionError, ssl.SSLError):
                pass  # the import hangs up on a body it refuses: a larger one than allowed

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.routes, server.asked = {}, []
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def page(head):
    return (
        200,
        {"Content-Type": "text/html; charset=utf-8"},
        ("<!doctype html><html><head>%s</head><body>app</body></html>" % head).encode(),
    )


def data(body, kind="application/octet-stream"):
    return 200, {"Content-Type": kind}, body


def redirect(to):
    return 302, {"Location": to}, b""


def raw(*pieces, pause=0.0):
    """An answer written as it stands, piece by piece, `pause` seconds apart: for answers
    no well-behaved server gives."""

    def answer(handler):
        for piece in pieces:
            handler.wfile.write(piece)
            handler.wfile.flush()
            time.sleep(pause)
        handler.close_connection = True

    return answer


def trickle(body, every):
    """A well-formed answer sent one byte every `every` seconds."""
    head = b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n" % len(body)
    return raw(*[bytes([b]) for b in head + body], pause=every)


def data_url(payload, kind, base64_form=True):
    if base64_form:
        return "data:%s;base64,%s" % (kind, base64.b64encode(payload).decode())
    return "data:%s,%s" % (kind, urllib.parse.quote(payload.decode(), safe=""))
