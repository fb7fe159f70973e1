#!/usr/bin/env python3
"""The download website for the install benchmark: serves one installer and its signature on 127.0.0.1.

GET /download/talvex/windows                   the installer (Content-Length, sent with sendfile)
GET /download/talvex/windows?format=signature  its minisign signature
"""

import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    installer = ""
    signature = ""

    def log_message(self, *args):
        pass

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path != "/download/talvex/windows":
            self.send_error(404)
            return
        name = self.signature if query == "format=signature" else self.installer
        size = os.path.getsize(name)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        self.wfile.flush()
        with open(name, "rb") as f:
            self.connection.sendfile(f)


def main():
    port, Handler.installer, Handler.signature = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
