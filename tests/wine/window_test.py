#!/usr/bin/env python3
"""corvane-hub.exe under Wine, where no WebView2 runtime exists: the program stops with the fatal
message on standard error and in a message box, waits until the user dismisses the box, and exits
with status 1. Without WebView2Loader.dll beside it, it stops the same way and names the file.

The program runs in a copy of the test prefix with a wineserver and an X display of its own (the
shared session has no display, so a message box there would never be seen).

Environment: HUB_EXE (corvane-hub.exe, with WebView2Loader.dll beside it), WINEPREFIX_DIR."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

HUB_EXE = Path(os.environ["HUB_EXE"])
PREFIX = Path(os.environ["WINEPREFIX_DIR"])
WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
FATAL = "error while running Corvane: "


def free_display():
    for number in range(120, 200):
        if not Path(f"/tmp/.X11-unix/X{number}").exists() and not Path(f"/tmp/.X{number}-lock").exists():
            return f":{number}"
    raise RuntimeError("no free X display number")


class FatalStop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="hub-wine-window-"))
        cls.prefix = cls.work / "prefix"
        shutil.copytree(PREFIX, cls.prefix, symlinks=True, ignore=shutil.ignore_patterns("wineserver"))
        cls.display = free_display()
        cls.xvfb = subprocess.Popen(["Xvfb", cls.display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.env = dict(os.environ, WINEPREFIX=str(cls.prefix), DISPLAY=cls.display, LC_ALL="C.UTF-8",
                       WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d")
        for _ in range(100):
            if subprocess.run(["xdpyinfo"], env=cls.env, capture_output=True).returncode == 0:
                break
            time.sleep(0.1)

    @classmethod
    def tearDownClass(cls):
        subprocess.run([WINESERVER, "-k"], env=cls.env, capture_output=True)
        cls.xvfb.terminate()
        cls.xvfb.wait()
        shutil.rmtree(cls.work, ignore_errors=True)

    def message_boxes(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Corvane$"], env=self.env,
                               capture_output=True, text=True)
        return found.stdout.split()

    def run_until_dismissed(self, exe):
        """Starts exe, waits for its message box, checks that the program waits for the user, then
        presses Return on the box. Gives the exit status and standard error."""
        err_path = self.work / "stderr.txt"
        with open(err_path, "wb") as err:
            program = subprocess.Popen([WINE, str(exe)], env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=err, cwd=self.work)
        try:
            deadline = time.monotonic() + 120
            boxes = []
            while not boxes and time.monotonic() < deadline and program.poll() is None:
                time.sleep(0.3)
                boxes = self.message_boxes()
            self.assertTrue(boxes, "no message box titled Corvane appeared")
            time.sleep(1)
            self.assertIsNone(program.poll(), "the program ended before the user dismissed the message")
            subprocess.run(["xdotool", "key", "--window", boxes[0], "Return"], env=self.env, capture_output=True)
            status = program.wait(timeout=60)
        finally:
            if program.poll() is None:
                program.kill()
        return status, err_path.read_text(encoding="utf-8", errors="replace")

    def test_no_runtime(self):
        status, err = self.run_until_dismissed(HUB_EXE)
        self.assertEqual(status, 1)
        self.assertIn(FATAL + "the Microsoft Edge WebView2 Runtime is not installed. Install it from "
                      "https://developer.microsoft.com/microsoft-edge/webview2/", err)

    def test_loader_missing_beside_the_program(self):
        alone = self.work / "alone"
        alone.mkdir(exist_ok=True)
        shutil.copy2(HUB_EXE, alone / HUB_EXE.name)
        # A loader in the working folder must not be taken for the one beside the program.
        shutil.copy2(HUB_EXE.parent / "WebView2Loader.dll", self.work / "WebView2Loader.dll")
        status, err = self.run_until_dismissed(alone / HUB_EXE.name)
        self.assertEqual(status, 1)
        self.assertIn(FATAL + "WebView2Loader.dll is missing beside the program", err)


if __name__ == "__main__":
    unittest.main()
