#!/usr/bin/env python3
"""The download website for the install benchmark: serves one installer and its signature on 127.0.0.1.

GET /download/talvex/windows                   the installer (Content-Length, sent with sendfile)
GET /download/talvex/windows?format=signature  its minisign signature

With a fourth argument, a file name: while that file exists, every answer for the installer drops its
connection at the next third of the file (a whole answer at one third, a range from one third at two
thirds), so an install that goes on after each break sees two breaks. Answers carry an ETag and accept
ranges ("Range" with a matching "If-Range" gets 206).
"""

import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


ETAG = '"bench-1"'


class Handler(BaseHTTPRequestHandler):
    installer = ""
    signature = ""
    drop_switch = ""

    def log_message(self, *args):
        pass

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path != "/download/talvex/windows":
            self.send_error(404)
            return
        name = self.signature if query == "format=signature" else self.installer
        size = os.path.getsize(name)
        first = 0
        ranged = self.headers.get("Range", "")
        if name == self.installer and ranged.startswith("bytes=") and self.headers.get("If-Range") == ETAG:
            first = int(ranged[6:].partition("-")[0])
        end = size
        if name == self.installer and self.drop_switch and os.path.exists(self.drop_switch):
            end = next((size * k // 3 for k in (1, 2) if size * k // 3 > first), size)
        self.send_response(206 if first else 200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size - first))
        if first:
            self.send_header("Content-Range", f"bytes {first}-{size - 1}/{size}")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("ETag", ETAG)
        self.end_headers()
        self.wfile.flush()
        with open(name, "rb") as f:
            self.connection.sendfile(f, first, end - first)
        if end < size:
            self.close_connection = True

def main():
    port, Handler.installer, Handler.signature = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    Handler.drop_switch = sys.argv[4] if len(sys.argv) > 4 else ""
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
