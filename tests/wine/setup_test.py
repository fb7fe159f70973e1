#!/usr/bin/env python3
"""The Hub's setup program under Wine, end to end: a silent install writes the program's files, the
Start-menu shortcut and the Uninstall entry; the installed hubctl.exe updates the Hub from a feed
double offering a newer signed setup, which runs with the update switches, replaces the files and the
entry's version and starts the Hub again; a setup with a wrong signature leaves the installed Hub
untouched; a silent uninstall removes the files and the entry and leaves the user's data.

Everything runs in a Wine session of the test's own with an X display (wine_session.py): the setup's
progress window needs one.

Environment: SETUP (the built setup), WINEPREFIX_DIR, NSIS_SCRIPT
(resources/windows/setup.nsi) and SETUP_DEFINES_FILE (its makensis defines, one a line, for the newer
setup), IDENTIFIER. The feed double listens on an ephemeral port of 127.0.0.1."""

import os
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(__file__))
from doubles import FileServer, make_key, sign, update_env, update_feed  # noqa: E402
from wine_session import WineSession  # noqa: E402

SETUP = Path(os.environ["SETUP"])
PREFIX = Path(os.environ["WINEPREFIX_DIR"])
NSIS_SCRIPT = os.environ["NSIS_SCRIPT"]
DEFINES = [d for d in Path(os.environ["SETUP_DEFINES_FILE"]).read_text().splitlines()
           if d and not d.startswith("-DVERSION=")]
KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall" + "\\" + os.environ["IDENTIFIER"]
NEW_VERSION = "99.0.0"


SESSION = None  # the test's own Wine session, made in setUpClass


def wine(*args, env=None, timeout=180):
    return SESSION.run(*args, env=env, timeout=timeout)


def registry_value(name):
    """A value of the Hub's Uninstall entry, or None."""
    out = wine("reg", "query", KEY, "/v", name).stdout
    for line in out.splitlines():
        fields = line.split(None, 2)
        if len(fields) == 3 and fields[0] == name:
            return fields[2].strip()
    return None


def wait_until(condition, timeout=120):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.5)
    return condition()


class Setup(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        global SESSION
        SESSION = WineSession(PREFIX)
        cls.work = Path(tempfile.mkdtemp(prefix="hub-setup-test-"))
        cls.install_dir = SESSION.user_folder("AppData", "Local", "Programs", "Corvane")
        cls.data_dir = SESSION.user_folder("AppData", "Roaming", os.environ["IDENTIFIER"])
        # The setup's log in the user's temporary folder (where Wine puts it depends on its version).
        temp = wine("cmd", "/c", "echo %TEMP%").stdout.strip()
        cls.log = SESSION.prefix / "drive_c" / temp[3:].replace("\\", "/") / "corvane-setup.log"
        cls.pubkey = make_key(cls.work, "update")
        make_key(cls.work, "other")
        newer = cls.work / f"Corvane-Hub-{NEW_VERSION}-setup.exe"
        subprocess.run(["makensis", "-V2", f"-DOUT={newer}", f"-DVERSION={NEW_VERSION}", *DEFINES, NSIS_SCRIPT],
                       check=True, capture_output=True)
        cls.newer = newer.read_bytes()
        cls.server = FileServer()
        # Anything an earlier run left behind.
        wine("reg", "delete", KEY, "/f")
        subprocess.run(["rm", "-rf", str(cls.install_dir)], check=True)
        cls.log.unlink(missing_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        SESSION.close()
        subprocess.run(["rm", "-rf", str(cls.work)], check=True)

    def offer(self, key):
        setup = self.work / "offered-setup.exe"
        setup.write_bytes(self.newer)
        self.server.files["/download/hub-setup.exe"] = self.newer
        self.server.files["/update/windows-x86_64"] = update_feed(self.server.url("/download/hub-setup.exe"),
                                                                  sign(self.work / key, setup), NEW_VERSION)

    def update_with_installed_hubctl(self):
        return wine(str(self.install_dir / "hubctl.exe"), "invoke", "install_hub_update", "{}",
                    env=update_env(self.server, self.pubkey))

    def test_1_silent_install(self):
        result = wine(str(SETUP), "/S")
        self.assertEqual(result.returncode, 0, result.stderr)
        for name in ("corvane-hub.exe", "WebView2Loader.dll", "WebView2Loader-LICENSE.txt", "hubctl.exe",
                     "uninstall.exe"):
            self.assertTrue((self.install_dir / name).is_file(), name)
        shortcut = SESSION.user_folder("AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "Corvane.lnk")
        self.assertTrue(shortcut.is_file())
        self.assertEqual(registry_value("DisplayName"), "Corvane")
        self.assertEqual(registry_value("DisplayVersion"), "0.1.4")
        self.assertEqual(registry_value("Publisher"), "Corvane")
        self.assertTrue(registry_value("InstallLocation").endswith(r"\AppData\Local\Programs\Corvane"))
        self.assertTrue(registry_value("DisplayIcon").endswith(r"\Corvane\corvane-hub.exe,0"))
        self.assertTrue(registry_value("UninstallString").endswith(r'\Corvane\uninstall.exe"'))
        self.assertTrue(registry_value("QuietUninstallString").endswith(r'\Corvane\uninstall.exe" /S'))
        # Without a WebView2 runtime the setup still installs, and says why the Hub will not start.
        self.assertIn("the Microsoft Edge WebView2 Runtime is not installed", self.log.read_text(errors="replace"))

    def test_2_wrong_signature_leaves_the_hub_untouched(self):
        before = (self.install_dir / "corvane-hub.exe").stat().st_mtime_ns
        self.offer("other.key")
        result = self.update_with_installed_hubctl()
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn('{"error":', result.stdout)
        time.sleep(2)
        self.assertEqual(registry_value("DisplayVersion"), "0.1.4")
        self.assertEqual((self.install_dir / "corvane-hub.exe").stat().st_mtime_ns, before)

    def test_3_update_through_the_installed_hubctl(self):
        self.offer("update.key")
        self.log.unlink(missing_ok=True)
        result = self.update_with_installed_hubctl()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(wait_until(lambda: registry_value("DisplayVersion") == NEW_VERSION),
                        "the entry's version did not change")
        self.assertTrue(wait_until(lambda: "starting the Hub" in self.log.read_text(errors="replace")
                                   if self.log.exists() else False))
        # The restarted Hub runs: here it says that the WebView2 runtime is missing.
        self.assertTrue(wait_until(lambda: SESSION.windows_titled("Corvane"), timeout=60))
        log = self.log.read_text(errors="replace")
        self.assertIn(f"setup {NEW_VERSION}: /P /R /UPDATE ", log)
        self.assertIn(f"installed {NEW_VERSION} in ", log)

    def test_4_silent_uninstall_keeps_the_users_data(self):
        # The Hub the update started is showing why it cannot run (no WebView2 here); its program file
        # stays in use until that message is dismissed.
        for box in SESSION.windows_titled("Corvane"):
            SESSION.press(box, "Return")
        time.sleep(2)
        self.data_dir.mkdir(parents=True, exist_ok=True)
        (self.data_dir / "device-id").write_text("kept")
        result = wine(str(self.install_dir / "uninstall.exe"), "/S")
        self.assertEqual(result.returncode, 0, result.stderr)
        # The uninstaller finishes from a copy of itself in the temporary folder.
        self.assertTrue(wait_until(lambda: not self.install_dir.exists()), "the install folder is still there")
        self.assertTrue(wait_until(lambda: registry_value("DisplayVersion") is None))
        self.assertEqual((self.data_dir / "device-id").read_text(), "kept")


if __name__ == "__main__":
    unittest.main(verbosity=2)
