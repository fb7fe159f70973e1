#!/usr/bin/env python3
"""get_installed_apps against the .reg fixtures in registry_fixtures/, each paired with the answer it
must give (cases.json). The same fixtures and answers serve both builds:

- native (Linux): the fixture becomes the registry stand-in's file, XDG_CONFIG_HOME/corvane/registry.reg;
- Wine (WINE_RUN set): the fixture is imported into the Wine prefix's registry with regedit, and the
  cross-built hubctl.exe reads it through the Win32 registry, 32- and 64-bit views included.

In a fixture, "{name}" in a quoted string stands for the folder cases.json names (with .reg escaping),
and "{name:utf16}" in hex data for the bytes of that folder's path in UTF-16LE. In an answer,
"{name}/File.exe" stands for the program's full path as the platform writes it. Every fixture is
written out as UTF-16LE with a byte-order mark, as regedit exports.

Environment: HUBCTL; for Wine also WINE_RUN (cmake/wine-run.sh) and WINEPREFIX_DIR."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path, PureWindowsPath

FIXTURES = Path(__file__).parent / "registry_fixtures"
HUBCTL = os.environ["HUBCTL"]
WINE_RUN = os.environ.get("WINE_RUN")
PREFIX = os.environ.get("WINEPREFIX_DIR")
UNINSTALL = r"Microsoft\Windows\CurrentVersion\Uninstall"
# Every key a fixture may write, removed before each fixture is imported into Wine.
KEYS = [rf"{software}\{UNINSTALL}\{app}"
        for software in (r"HKEY_CURRENT_USER\Software", r"HKEY_LOCAL_MACHINE\SOFTWARE",
                         r"HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node")
        for app in ("Talvex", "Orrin")]


def reg_escape(text):
    return text.replace("\\", "\\\\").replace('"', '\\"')


def utf16_hex(text):
    return ",".join(f"{byte:02x}" for byte in text.encode("utf-16-le"))


def fill(template, folders):
    for name, path in folders.items():
        template = template.replace("{" + name + ":utf16}", utf16_hex(path))
        template = template.replace("{" + name + "}", reg_escape(path))
    return template


def utf16_document(text):
    return b"\xff\xfe" + text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-16-le")


class Native:
    """The Linux build: the registry stand-in reads XDG_CONFIG_HOME/corvane/registry.reg."""

    def __init__(self, root):
        self.root = Path(root)

    def folder(self, relative):
        return str(self.root / "computer" / relative)

    def join(self, folder, name):
        return str(Path(folder) / name)

    def make_program(self, path):
        Path(path).parent.mkdir(parents=True, exist_ok=True)
        Path(path).write_bytes(b"")

    def load(self, document):
        registry = self.root / "config" / "corvane" / "registry.reg"
        registry.parent.mkdir(parents=True, exist_ok=True)
        registry.write_bytes(document)

    def installed_apps(self):
        env = {k: v for k, v in os.environ.items() if k not in ("ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA")}
        env["XDG_CONFIG_HOME"] = str(self.root / "config")
        return subprocess.run([HUBCTL, "invoke", "get_installed_apps", "{}"], env=env, capture_output=True,
                              text=True, timeout=60)

    def reset(self):
        shutil.rmtree(self.root / "computer", ignore_errors=True)


class Wine:
    """The Windows build under Wine: fixtures go into the prefix's registry through regedit."""

    WINDOWS_ROOT = PureWindowsPath(r"C:\hub registry fixtures")

    def __init__(self):
        self.unix_root = Path(PREFIX) / "drive_c" / "hub registry fixtures"

    def run(self, *args):
        return subprocess.run([WINE_RUN, PREFIX, *args], capture_output=True, text=True, encoding="utf-8",
                              timeout=120)

    def folder(self, relative):
        return str(self.WINDOWS_ROOT / "computer" / PureWindowsPath(relative))

    def join(self, folder, name):
        return str(PureWindowsPath(folder) / name)

    def make_program(self, path):
        relative = PureWindowsPath(path).relative_to(self.WINDOWS_ROOT)
        unix = self.unix_root.joinpath(*relative.parts)
        unix.parent.mkdir(parents=True, exist_ok=True)
        unix.write_bytes(b"MZ")

    def import_document(self, document):
        self.unix_root.mkdir(parents=True, exist_ok=True)
        (self.unix_root / "import.reg").write_bytes(document)
        result = self.run("regedit", "/S", str(self.WINDOWS_ROOT / "import.reg"))
        if result.returncode != 0:
            raise AssertionError(f"regedit failed: {result.stdout}{result.stderr}")

    def load(self, document):
        self.import_document(document)

    def installed_apps(self):
        return self.run(HUBCTL, "invoke", "get_installed_apps", "{}")

    def reset(self):
        removal = "Windows Registry Editor Version 5.00\n\n" + "".join(f"[-{key}]\n\n" for key in KEYS)
        self.import_document(utf16_document(removal))
        shutil.rmtree(self.unix_root / "computer", ignore_errors=True)


class RegistryFixtures(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="hub-registry-")
        self.platform = Wine() if WINE_RUN else Native(self.scratch.name)
        self.platform.reset()

    def tearDown(self):
        self.platform.reset()
        if WINE_RUN:
            shutil.rmtree(self.platform.unix_root, ignore_errors=True)
        self.scratch.cleanup()

    def test_every_fixture_gives_its_answer(self):
        cases = json.loads((FIXTURES / "cases.json").read_text(encoding="utf-8"))
        for fixture, case in cases.items():
            with self.subTest(fixture=fixture):
                self.platform.reset()
                folders = {name: self.platform.folder(relative) for name, relative in case["folders"].items()}
                for program in case["programs"]:
                    name, _, file = program.partition("/")
                    self.platform.make_program(self.platform.join(folders[name], file))
                template = (FIXTURES / fixture).read_text(encoding="utf-8")
                self.platform.load(utf16_document(fill(template, folders)))

                result = self.platform.installed_apps()
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                expected = []
                for app in case["answer"]:
                    name, _, file = app["path"].strip("{").partition("}/")
                    expected.append({**app, "path": self.platform.join(folders[name], file)})
                self.assertEqual(json.loads(result.stdout.splitlines()[-1]), {"ok": expected})


if __name__ == "__main__":
    unittest.main(verbosity=2)
