"""The web application of the real-browser test and demo: one page of its own on https, on
127.0.0.1 only, with a throwaway certificate, for a bounded time.

    site.py PORT CERT KEY LOG SECONDS

Every request's path is appended to LOG. The page fills the window with one colour, its one
line of text near the bottom, so that a screenshot shows at once where the page is and where
a browser's own toolbar would be. It links a web app manifest with two icons of one colour
each, so that a brand imported from the site can be told by its pictures.
"""

import http.server
import json
import os
import ssl
import sys
import threading

PAGE = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Brindlemoor test site</title>
<link rel="manifest" href="manifest.webmanifest">
<style>html,body{margin:0;height:100%;background:#2e8b57;font:32px sans-serif}
main{position:absolute;left:48px;bottom:64px;color:#fff}</style></head>
<body><main>Brindlemoor test site: the web application, in a window of its own.</main></body>
</html>
"""

ICONS = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "manifest", "icons"
)
MANIFEST = json.dumps(
    {
        "name": "Brindlemoor Test Site",
        "short_name": "TestSite",
        "start_url": "./",
        "display": "standalone",
        "icons": [
            {"src": "icons/icon-64.png", "sizes": "64x64", "type": "image/png"},
            {"src": "/app/icons/icon-512.png", "sizes": "512x512", "type": "image/png"},
        ],
    }
).encode()


def answer(path):
    """Status, content type and body for a path."""
    if path in ("/app/icons/icon-64.png", "/app/icons/icon-512.png"):
        with open(os.path.join(ICONS, path.rsplit("/", 1)[1]), "rb") as f:
            return 200, "image/png", f.read()
    if path == "/app/manifest.webmanifest":
        return 200, "application/manifest+json", MANIFEST
    if path.startswith("/app/"):
        return 200, "text/html; charset=utf-8", PAGE
    return 404, "text/plain", b"not here\n"


def main():
    port, cert, key, log, seconds = sys.argv[1:6]

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            with open(log, "a", encoding="utf-8") as out:
                out.write(self.path + "\n")
            status, kind, body = answer(self.path)
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    # Bounded in time: whoever started it may be gone without stopping it.
    threading.Timer(float(seconds), server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
