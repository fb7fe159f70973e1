"""Drives the real Hub window on a virtual X display beside a remote-controlled devsite.

Used by the window test (tests/e2e/) and the screenshot script (scripts/screenshots.sh). Everything the
Hub and the demo apps write goes to a private folder: HOME, the XDG folders (the registry stand-in lives
in XDG_CONFIG_HOME) and TMPDIR point there.
"""

from __future__ import annotations

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
SITE = "http://localhost:5174"      # the dev build's site origin
DOWNLOAD = "http://localhost:5175"  # and its download website


class DriverError(AssertionError):
    pass


def wait_for(what: str, check, timeout: float, interval: float = 0.2):
    """Polls check() until it returns something truthy; fails naming what it waited for."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise DriverError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def port_is_free(port: int) -> bool:
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


class Session:
    """One Xvfb display, one devsite and one Hub, all stopped by close()."""

    def __init__(self, build: Path, keep: Path | None = None, size: str = "1200x800"):
        self.build = build
        self.hub_binary = Path(os.environ.get("HUB_BINARY") or build / "src" / "corvane-hub")
        self.hubctl = Path(os.environ.get("HUBCTL") or build / "src" / "tools" / "hubctl")
        if not self.hub_binary.is_file():
            raise DriverError(f"no Hub program at {self.hub_binary}: build the dev preset first")
        self.root = Path(tempfile.mkdtemp(prefix="corvane-window-"))
        self.keep = keep
        self.size = size
        self.processes: list[subprocess.Popen] = []
        self.env = dict(os.environ)
        for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "TMPDIR"):
            folder = self.root / name.lower()
            folder.mkdir()
            self.env[name] = str(folder)
        self.env.update({
            "CORVANE_DEMO_QUIET": "1",       # the demo apps open no message window
            "NO_AT_BRIDGE": "1",             # no accessibility bus on the virtual display
            "GDK_BACKEND": "x11",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        })
        self.env.pop("WAYLAND_DISPLAY", None)
        self.hub: subprocess.Popen | None = None
        self.hub_log = self.root / "hub.log"
        self.devsite_log = self.root / "devsite.log"

    # -- processes -----------------------------------------------------------------------------------

    def _spawn(self, args: list[str], **kwargs) -> subprocess.Popen:
        process = subprocess.Popen(args, env=self.env, start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def start_display(self) -> None:
        """Uses the window tests' shared Xvfb when CTest started one, else starts a private one."""
        shared = os.environ.get("HUB_E2E_DISPLAY_FILE")
        if shared and os.path.exists(shared):
            self.env["DISPLAY"] = Path(shared).read_text().strip()
            return
        read_fd, write_fd = os.pipe()
        width, height = self.size.split("x")
        self._spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{int(width) + 80}x{int(height) + 100}x24",
                     "-nolisten", "tcp"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise DriverError("Xvfb did not start")
        self.env["DISPLAY"] = f":{number}"

    def start_devsite(self, *extra: str) -> None:
        for port in (5174, 5175):
            if not port_is_free(port):
                raise DriverError(f"port {port} is busy: is the demo (scripts/run.sh) running? Stop it first.")
        log = open(self.devsite_log, "w")
        process = self._spawn([sys.executable, str(HERE / "server.py"), "--keys", str(self.build / "keys"),
                               "--work", str(self.root / "devsite"), "--remote", *extra],
                              stdout=subprocess.PIPE, stderr=log, text=True)
        line = process.stdout.readline()
        if not line:
            raise DriverError("the devsite did not start:\n" + self.devsite_log.read_text())

    def start_hub(self) -> None:
        # A private session bus: GDBus would otherwise autolaunch one per X display, shared with every
        # other program on it, whose accessibility bus keeps folders of whoever started it first.
        bus = self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                          text=True)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        log = open(self.hub_log, "w")
        self.hub = self._spawn([str(self.hub_binary)], stdout=log, stderr=subprocess.STDOUT)

    def close(self) -> None:
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        if self.keep:
            self.keep.mkdir(parents=True, exist_ok=True)
            for log in (self.hub_log, self.devsite_log):
                if log.exists():
                    shutil.copy(log, self.keep / log.name)
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- the devsite -----------------------------------------------------------------------------------

    def site(self, path: str, body: dict | None = None, method: str | None = None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(SITE + path, data=data, method=method or ("POST" if data else "GET"),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as response:
            text = response.read().decode()
            return json.loads(text) if text else None

    def act(self, action: str, **args) -> None:
        self.site("/demo/remote", {"action": action, "args": args})

    def observations(self) -> dict:
        return self.site("/demo/observations")

    def wait_observation(self, kind: str, timeout: float, after: float = 0.0, where=lambda o: True) -> dict:
        def find():
            self.check_hub_alive()
            for item in self.observations()["observations"]:
                if item["kind"] == "action-failed":
                    raise DriverError(f"the page could not {item.get('action')}: {item.get('error')}")
                if item["kind"] == kind and item["t"] >= after and where(item):
                    return item
            return None
        return wait_for(f"the page to report {kind!r}", find, timeout, 0.3)

    def wait_request(self, path: str, outcome: str, timeout: float, after: float = 0.0) -> dict:
        def find():
            self.check_hub_alive()
            for item in self.observations()["requests"]:
                if item["path"] == path and item["outcome"] == outcome and item["t"] >= after:
                    return item
            return None
        return wait_for(f"a request for {path} ({outcome})", find, timeout, 0.3)

    def wait_hub_exit(self, timeout: float, after: float = 0.0) -> int:
        """Waits for the Hub to end by itself and answers its exit status; a failure the page reports
        meanwhile fails at once."""
        def ended():
            if self.hub.poll() is not None:
                return True
            for item in self.observations()["observations"]:
                if item["kind"] == "action-failed" and item["t"] >= after:
                    raise DriverError(f"the page could not {item.get('action')}: {item.get('error')}")
            return False
        wait_for("the Hub to end", ended, timeout, 0.3)
        return self.hub.returncode

    def check_hub_alive(self) -> None:
        if self.hub is not None and self.hub.poll() is not None:
            raise DriverError(f"the Hub exited with status {self.hub.returncode}:\n{self.hub_log.read_text()[-4000:]}")

    # -- the window -----------------------------------------------------------------------------------

    def window_id(self) -> str:
        def find():
            result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Corvane$"],
                                    env=self.env, capture_output=True, text=True)
            ids = result.stdout.split()
            return ids[0] if ids else None
        return wait_for("the Hub window", find, 30)

    def screenshot(self, path: Path) -> None:
        path.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["import", "-window", self.window_id(), str(path)], env=self.env, check=True,
                       capture_output=True)

    def press(self, *keys: str) -> None:
        window = self.window_id()
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=self.env, check=True, capture_output=True)
        for key in keys:
            subprocess.run(["xdotool", "key", "--clearmodifiers", key], env=self.env, check=True, capture_output=True)
            time.sleep(0.15)

    # -- this computer ----------------------------------------------------------------------------------

    def launches(self) -> list[str]:
        log = Path(self.env["XDG_STATE_HOME"]) / "corvane-demo" / "launches.log"
        return log.read_text().splitlines() if log.exists() else []

    def hub_updates(self) -> list[str]:
        """What the demo Hub installer noted each time it ran, without the time stamp."""
        log = Path(self.env["XDG_STATE_HOME"]) / "corvane-demo" / "hub-update.log"
        return [line.split("\t", 1)[-1] for line in log.read_text().splitlines()] if log.exists() else []

    def loader_page(self) -> str:
        """The offline page as the loader scheme serves it now, through the headless runner."""
        result = subprocess.run([str(self.hubctl), "loader", "/index"], env=self.env, capture_output=True, text=True)
        return result.stdout

    def install_with_installer(self, download_name: str) -> None:
        """Installs an app the way its installer does, outside the Hub (to set a scene)."""
        request = urllib.request.Request(f"{DOWNLOAD}/download/{download_name}/windows",
                                         headers={"Authorization": "Bearer demo-token"})
        with urllib.request.urlopen(request, timeout=30) as response:
            data = response.read()
        setup = self.root / "setup.exe"
        setup.write_bytes(data)
        setup.chmod(0o700)
        subprocess.run([str(setup), "/S"], env=self.env, check=True, capture_output=True)
        setup.unlink()
