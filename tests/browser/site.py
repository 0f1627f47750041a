"""The web application of the real-browser test and demo: one page of its own on https, on
127.0.0.1 only, with a throwaway certificate, for a bounded time.

    site.py PORT CERT KEY LOG SECONDS

Every request's path is appended to LOG. The page fills the window with one colour, its one
line of text near the bottom, so that a screenshot shows at once where the page is and where
a browser's own toolbar would be.
"""
import http.server
import ssl
import sys
import threading

PAGE = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Brindlemoor test site</title>
<style>html,body{margin:0;height:100%;background:#2e8b57;font:32px sans-serif}
main{position:absolute;left:48px;bottom:64px;color:#fff}</style></head>
<body><main>Brindlemoor test site: the web application, in a window of its own.</main></body>
</html>
"""


def main():
    port, cert, key, log, seconds = sys.argv[1:6]

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            with open(log, "a", encoding="utf-8") as out:
                out.write(self.path + "\n")
            found = self.path.startswith("/app/")
            body = PAGE if found else b"not here\n"
            self.send_response(200 if found else 404)
            self.send_header("Content-Type", "text/html; charset=utf-8")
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
