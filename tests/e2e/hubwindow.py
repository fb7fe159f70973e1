"""Helpers for window tests: a loopback site double, the Hub program in a throwaway home, screenshots.

The dev build opens http://localhost:5174/hub, so the site double listens there (127.0.0.1 only).
Pages report what they observed by POSTing JSON to /report; tests wait for those reports.
"""
import http.server
import json
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time

SITE_PORT = 5174


class Site:
    """A site double: serves pages from a dict {path: (status, content_type, body)} and collects reports."""

    def __init__(self, pages, port=SITE_PORT, delays=None):
        self.pages = dict(pages)
        self.delays = dict(delays or {})
        self.reports = queue.Queue()
        self.requests = []
        self.backlog = []  # reports that arrived while another path was awaited
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path = self.path.split('?', 1)[0]
                site.requests.append(self.path)
                if path in site.delays:
                    time.sleep(site.delays[path])
                status, ctype, body = site.pages.get(path, (404, 'text/plain', 'not here'))
                data = body.encode() if isinstance(body, str) else body
                self.send_response(status)
                self.send_header('content-type', ctype)
                self.send_header('content-length', str(len(data)))
                self.send_header('cache-control', 'no-store')
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                length = int(self.headers.get('content-length', '0'))
                body = self.rfile.read(length)
                site.reports.put((self.path, json.loads(body or b'null')))
                self.send_response(204)
                self.send_header('access-control-allow-origin', '*')
                self.end_headers()

            def log_message(self, *args):
                pass

        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', port), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()

    def report(self, path='/report', timeout=30):
        """Waits for the next report posted to path; returns its JSON."""
        for i, (got_path, data) in enumerate(self.backlog):
            if got_path == path:
                del self.backlog[i]
                return data
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f'no report at {path} within {timeout} s; requests: {self.requests}')
            try:
                got_path, data = self.reports.get(timeout=left)
            except queue.Empty:
                continue
            if got_path == path:
                return data
            self.backlog.append((got_path, data))


def display():
    """The Xvfb display the CTest fixture started (or $DISPLAY when run by hand)."""
    path = os.environ.get('HUB_E2E_DISPLAY_FILE')
    if path and os.path.exists(path):
        with open(path) as f:
            return f.read().strip()
    return os.environ['DISPLAY']


class Hub:
    """Runs the Hub program with XDG folders in a temporary home; kills it on exit."""

    def __init__(self, binary=None, env=None):
        self.binary = binary or os.environ['HUB_BINARY']
        self.home = tempfile.mkdtemp(prefix='hub-e2e-')
        self.env = dict(os.environ)
        self.env.update({
            'DISPLAY': display(),
            'HOME': self.home,
            'XDG_CONFIG_HOME': os.path.join(self.home, 'config'),
            'XDG_DATA_HOME': os.path.join(self.home, 'data'),
            'XDG_CACHE_HOME': os.path.join(self.home, 'cache'),
            'XDG_RUNTIME_DIR': os.path.join(self.home, 'runtime'),
            'TMPDIR': os.path.join(self.home, 'tmp'),
            'NO_AT_BRIDGE': '1',
            'GDK_BACKEND': 'x11',
        })
        for key in ('XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR', 'TMPDIR'):
            os.makedirs(self.env[key], mode=0o700, exist_ok=True)
        self.env.update(env or {})
        self.process = None

    def __enter__(self):
        self.log = open(os.path.join(self.home, 'hub.log'), 'wb')
        self.process = subprocess.Popen([self.binary], env=self.env, stdout=self.log, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        return self

    def __exit__(self, *exc):
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.log.close()
        if exc[0] is not None:
            with open(os.path.join(self.home, 'hub.log'), 'rb') as f:
                print('--- hub output ---\n' + f.read().decode(errors='replace')[-4000:])
        shutil.rmtree(self.home, ignore_errors=True)


def pixel(x, y):
    """The colour of one screen pixel as '#RRGGBB'."""
    out = subprocess.run(['import', '-display', display(), '-window', 'root', '-crop', f'1x1+{x}+{y}',
                          '-depth', '8', 'txt:-'], capture_output=True, text=True, check=True).stdout
    for token in out.split():
        if token.startswith('#') and len(token) >= 7:
            return token[:7].upper()
    raise AssertionError('cannot read a pixel: ' + out)


def screenshot(path):
    subprocess.run(['import', '-display', display(), '-window', 'root', path], check=True)
