#!/usr/bin/env python3
"""install_app end to end under Wine: hubctl.exe downloads a real NSIS installer (built here with
makensis, signed with the build's own installer key by the minisign tool) from a download double on
127.0.0.1, runs it silently, and the installer registers its HKCU Uninstall key; get_installed_apps
then reports the app and launch_app starts it. Installers that exit 2 or crash give the run step's
texts. install_hub_update hands a signed installer over with the update switches and exits 0.

Environment: HUBCTL (hubctl.exe), WINE_RUN (cmake/wine-run.sh), WINEPREFIX_DIR, KEY_DIR (the build's
keys), NSIS_DIR (tests/wine), DOWNLOAD_PORT (the dev build's download origin port)."""

import base64
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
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
    return subprocess.run([WINE_RUN, PREFIX, *args], capture_output=True, text=True, timeout=90, check=check)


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


def wait_for_text(path, timeout=60):
    """The text of a file another process writes, once it has appeared (empty if it never does)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists() and path.stat().st_size > 0:
            time.sleep(0.2)  # let the writer finish
            return path.read_bytes().decode("utf-8", errors="replace")
        time.sleep(0.1)
    return ""


def invoke(command, args, env=None):
    result = subprocess.run([WINE_RUN, PREFIX, HUBCTL, "invoke", command, json.dumps(args)], capture_output=True,
                            text=True, timeout=90, env={**os.environ, **(env or {})})
    lines = [json.loads(line) for line in result.stdout.splitlines() if line.strip()]
    return result.returncode, lines


class WithDownloadDouble(unittest.TestCase):
    """Tests that share a scratch folder, made ready by prepare(), and the download double on PORT."""

    @classmethod
    def prepare(cls, work):
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="hub-wine-")
        cls.prepare(Path(cls.folder.name))
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Download)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        cls.folder.cleanup()


class InstallAppUnderWine(WithDownloadDouble):
    @classmethod
    def prepare(cls, work):
        app = makensis("app.nsi", work / "app.exe")
        cls.installers = {}
        for mode in ("install", "exit2", "crash"):
            out = makensis("installer.nsi", work / f"{mode}.exe", MODE=mode, NAME="Talvex", VERSION="2.3.4",
                           APP_EXE=app)
            cls.installers[mode] = (out.read_bytes(), sign(out))

    def setUp(self):
        wine("reg", "delete", UNINSTALL, "/f", check=False)

    def tearDown(self):
        wine("reg", "delete", UNINSTALL, "/f", check=False)

    def publish(self, mode):
        Download.published["/download/talvex/windows"] = self.installers[mode]

    def test_installs_and_registers_the_app(self):
        self.publish("install")
        # A folder at the name the installer once had in the temporary folder does not stop it: it is
        # saved in a folder of its own.
        users = (Path(PREFIX) / "drive_c" / "users").resolve()
        temp = Path(wine("winepath", "-u", wine("cmd", "/c", "echo %TEMP%").stdout.strip()).stdout.strip()).resolve()
        planted = temp / "Talvex-Setup.exe"
        planted.mkdir(parents=True, exist_ok=True)
        self.addCleanup(planted.rmdir)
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
        # The installer file and its folder are gone from the temporary folder; the planted folder stays.
        self.assertEqual(list(users.glob("**/Talvex-Setup.exe")), [planted])
        self.assertEqual(list(temp.glob("corvane-install-*")), [])

        # The Hub now finds the app through the key the installer wrote, and starts it.
        status, lines = invoke("get_installed_apps", {})
        self.assertEqual(status, 0, lines)
        [app] = lines[-1]["ok"]
        self.assertEqual((app["id"], app["version"]), ("talvex", "2.3.4"))
        self.assertRegex(app["path"], r"^C:\\users\\[^\\]+\\AppData\\Local\\Corvane Test\\Talvex\\Talvex\.exe$")
        [program] = users.glob("*/AppData/Local/Corvane Test/Talvex/Talvex.exe")
        launched = program.parent / "launched.txt"
        launched.unlink(missing_ok=True)
        status, lines = invoke("launch_app", {"appId": "talvex"})
        self.assertEqual((status, lines[-1]), (0, {"ok": None}))
        self.assertEqual(wait_for_text(launched), "started\r\n")

    def test_failing_installers_give_the_exit_status(self):
        for mode, text in (("exit2", "Installer exited with: exit code: 2"),
                           ("crash", "Installer exited with: exit code: 0xc0000005")):
            with self.subTest(mode=mode):
                self.publish(mode)
                status, lines = invoke("install_app", {"appId": "talvex"})
                self.assertEqual(lines[-1], {"error": text}, lines)
                self.assertEqual(status, 1)
                self.assertEqual(lines[-2]["payload"]["stage"], "installing")


class HubUpdateUnderWine(WithDownloadDouble):
    """install_hub_update hands a signed NSIS installer to ShellExecuteW with the update switches and
    exits 0; the installer, started after the Hub has gone, records the arguments it received."""

    RECORD = r"C:\hub-update-arguments.txt"

    @classmethod
    def prepare(cls, work):
        subprocess.run(["minisign", "-G", "-W", "-p", str(work / "update.pub"), "-s", str(work / "update.key")],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL)
        cls.pubkey = base64.b64encode((work / "update.pub").read_bytes()).decode()
        installer = makensis("installer.nsi", work / "hub-setup.exe", MODE="record", RECORD=cls.RECORD)
        subprocess.run(["minisign", "-S", "-s", str(work / "update.key"), "-m", str(installer),
                        "-x", str(work / "hub-setup.sig")], check=True, capture_output=True, stdin=subprocess.DEVNULL)
        manifest = {
            "version": "99.0.0",
            "notes": "Test release",
            "pub_date": "2026-12-16T00:00:00Z",
            "platforms": {"windows-x86_64": {
                "url": f"http://127.0.0.1:{PORT}/download/hub-setup.exe",
                "signature": base64.b64encode((work / "hub-setup.sig").read_bytes()).decode(),
            }},
        }
        Download.published["/download/hub-setup.exe"] = (installer.read_bytes(), b"")
        Download.published["/update/windows-x86_64"] = (json.dumps(manifest).encode(), b"")

    def test_hands_the_installer_over_and_exits(self):
        record = Path(PREFIX) / "drive_c" / "hub-update-arguments.txt"
        record.unlink(missing_ok=True)
        users = Path(PREFIX) / "drive_c" / "users"
        for folder in users.glob("**/corvane-hub-update-*"):
            shutil.rmtree(folder)
        env = {"HUBCTL_UPDATE_ENDPOINT": f"http://127.0.0.1:{PORT}/update/{{{{target}}}}-{{{{arch}}}}",
               "HUBCTL_UPDATE_PUBKEY": self.pubkey}
        result = subprocess.run([WINE_RUN, PREFIX, HUBCTL, "invoke", "install_hub_update", "{}"],
                                capture_output=True, text=True, timeout=90, env={**os.environ, **env})
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(wait_for_text(record), "/P /R /UPDATE /ARGS")
        # The installer ran from the update's own folder in the temporary folder, which stays for it.
        self.assertEqual(len(list(users.glob("**/corvane-hub-update-*/Corvane-update-setup.exe"))), 1)


class HubUpdateWithPackageUnderWine(WithDownloadDouble):
    """install_hub_update hands a signed Windows Installer package to msiexec, which must receive the
    restart properties as intended: the package (made with wixl) records the values it was given."""

    KEY = r"HKCU\Software\CorvaneMsiTest"

    @classmethod
    def prepare(cls, work):
        subprocess.run(["minisign", "-G", "-W", "-p", str(work / "update.pub"), "-s", str(work / "update.key")],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL)
        cls.pubkey = base64.b64encode((work / "update.pub").read_bytes()).decode()
        package = work / "hub-setup.msi"
        subprocess.run(["wixl", "-o", str(package), str(NSIS_DIR / "record_properties.wxs")], check=True,
                       capture_output=True)
        subprocess.run(["minisign", "-S", "-s", str(work / "update.key"), "-m", str(package),
                        "-x", str(work / "hub-setup.sig")], check=True, capture_output=True, stdin=subprocess.DEVNULL)
        manifest = {
            "version": "99.0.0", "notes": "Test release", "pub_date": "2026-12-16T00:00:00Z",
            "platforms": {"windows-x86_64": {
                "url": f"http://127.0.0.1:{PORT}/download/hub-setup.msi",
                "signature": base64.b64encode((work / "hub-setup.sig").read_bytes()).decode(),
            }},
        }
        Download.published["/download/hub-setup.msi"] = (package.read_bytes(), b"")
        Download.published["/update/windows-x86_64"] = (json.dumps(manifest).encode(), b"")

    def recorded(self):
        values = {}
        for line in wine("reg", "query", self.KEY, check=False).stdout.splitlines():
            fields = line.split(None, 2)
            if len(fields) >= 2 and fields[1] == "REG_SZ":
                values[fields[0]] = fields[2].strip() if len(fields) == 3 else ""
        return values

    def test_msiexec_receives_the_restart_properties(self):
        wine("reg", "delete", self.KEY, "/f", check=False)
        env = {"HUBCTL_UPDATE_ENDPOINT": f"http://127.0.0.1:{PORT}/update/{{{{target}}}}-{{{{arch}}}}",
               "HUBCTL_UPDATE_PUBKEY": self.pubkey}
        result = subprocess.run([WINE_RUN, PREFIX, HUBCTL, "invoke", "install_hub_update", "{}"],
                                capture_output=True, text=True, timeout=90, env={**os.environ, **env})
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        deadline = time.monotonic() + 60
        while "AutoLaunch" not in self.recorded() and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertEqual(self.recorded(), {"AutoLaunch": "True", "LaunchArgs": ""})


if __name__ == "__main__":
    unittest.main(verbosity=2)
