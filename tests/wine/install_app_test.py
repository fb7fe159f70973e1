#!/usr/bin/env python3
"""install_app end to end under Wine: hubctl.exe downloads a real NSIS installer (built here with
makensis, signed with the build's own installer key by the minisign tool) from a download double on
127.0.0.1, runs it silently, and the installer registers its HKCU Uninstall key. Installers that exit 2
or crash give the run step's texts.

Environment: HUBCTL (hubctl.exe), WINE_RUN (cmake/wine-run.sh), WINEPREFIX_DIR, KEY_DIR (the build's
keys), NSIS_DIR (tests/wine), DOWNLOAD_PORT (the dev build's download origin port)."""

import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

HUBCTL = os.environ["HUBCTL"]
WINE_RUN = os.environ["WINE_RUN"]
PREFIX = os.environ["WINEPREFIX_DIR"]
KEY_DIR = Path(os.environ["KEY_DIR"])
NSIS_DIR = Path(os.environ["NSIS_DIR"])
PORT = int(os.environ.get("DOWNLOAD_PORT", "5175"))
UNINSTALL = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Talvex"


def wine(*args, check=True):
    return subprocess.run([WINE_RUN, PREFIX, *args], capture_output=True, text=True, timeout=300, check=check)


def makensis(script, out, **defines):
    cmd = ["makensis", "-V2", f"-DOUT={out}"] + [f"-D{k}={v}" for k, v in defines.items()] + [str(NSIS_DIR / script)]
    subprocess.run(cmd, check=True, capture_output=True)
    return Path(out)


def sign(path):
    sig = Path(str(path) + ".minisig")
    subprocess.run(["minisign", "-S", "-s", str(KEY_DIR / "installer.key"), "-m", str(path), "-x", str(sig)],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL)
    return sig.read_bytes()


class Download(http.server.BaseHTTPRequestHandler):
    published = {}  # path -> (installer bytes, signature bytes)

    def do_GET(self):
        path, _, query = self.path.partition("?")
        entry = self.published.get(path)
        if entry is None:
            body, status = b"not published", 404
        else:
            body, status = (entry[1], 200) if query == "format=signature" else (entry[0], 200)
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def invoke(command, args):
    result = wine(HUBCTL, "invoke", command, json.dumps(args), check=False)
    lines = [json.loads(line) for line in result.stdout.splitlines() if line.strip()]
    return result.returncode, lines


class InstallAppUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="hub-wine-")
        work = Path(cls.folder.name)
        app = makensis("app.nsi", work / "app.exe")
        cls.installers = {}
        for mode in ("install", "exit2", "crash"):
            out = makensis("installer.nsi", work / f"{mode}.exe", MODE=mode, NAME="Talvex", VERSION="2.3.4",
                           APP_EXE=app)
            cls.installers[mode] = (out.read_bytes(), sign(out))
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Download)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        cls.folder.cleanup()

    def setUp(self):
        wine("reg", "delete", UNINSTALL, "/f", check=False)

    def tearDown(self):
        wine("reg", "delete", UNINSTALL, "/f", check=False)

    def publish(self, mode):
        Download.published["/download/talvex/windows"] = self.installers[mode]

    def test_installs_and_registers_the_app(self):
        self.publish("install")
        status, lines = invoke("install_app", {"appId": "talvex", "token": "t0k"})
        self.assertEqual(lines[-1], {"ok": None}, lines)
        self.assertEqual(status, 0)
        stages = [line["payload"]["stage"] for line in lines if line.get("event") == "install-progress"]
        self.assertEqual(stages[0], "downloading")
        self.assertEqual(stages[-3:], ["verifying", "installing", "complete"])
        self.assertEqual(lines[-2]["payload"]["message"], "Talvex installed successfully")

        query = wine("reg", "query", UNINSTALL).stdout
        self.assertIn("DisplayVersion    REG_SZ    2.3.4", query)
        self.assertIn("MainBinaryName    REG_SZ    Talvex.exe", query)
        # The installer file is gone from the temporary folder.
        temp = Path(PREFIX) / "drive_c" / "users"
        self.assertEqual(list(temp.glob("*/AppData/Local/Temp/Talvex-Setup.exe")), [])

    def test_failing_installers_give_the_exit_status(self):
        for mode, text in (("exit2", "Installer exited with: exit code: 2"),
                           ("crash", "Installer exited with: exit code: 0xc0000005")):
            with self.subTest(mode=mode):
                self.publish(mode)
                status, lines = invoke("install_app", {"appId": "talvex"})
                self.assertEqual(lines[-1], {"error": text}, lines)
                self.assertEqual(status, 1)
                self.assertEqual(lines[-2]["payload"]["stage"], "installing")


if __name__ == "__main__":
    unittest.main(verbosity=2)
