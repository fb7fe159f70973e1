"""The devsite against what the Hub relies on: real HTTP on 127.0.0.1, signatures checked by minisign,
installers run as the Hub runs them."""

from __future__ import annotations

import base64
import http.client
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
SERVER = HERE.parent / "server.py"
TOKEN = "demo-token"


def make_keys(folder: Path) -> None:
    for name in ("installer", "update"):
        subprocess.run(["minisign", "-G", "-W", "-p", str(folder / f"{name}.pub"), "-s", str(folder / f"{name}.key")],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def minisign_verifies(pub: Path, data: bytes, signature: str, folder: Path) -> bool:
    (folder / "file").write_bytes(data)
    (folder / "file.minisig").write_text(signature)
    result = subprocess.run(["minisign", "-V", "-p", str(pub), "-m", str(folder / "file")],
                            stdin=subprocess.DEVNULL, capture_output=True)
    return result.returncode == 0


class Devsite(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="devsite-test-")
        cls.root = Path(cls.tmp.name)
        cls.keys = cls.root / "keys"
        cls.keys.mkdir()
        make_keys(cls.keys)
        cls.proc = subprocess.Popen(
            [sys.executable, str(SERVER), "--keys", str(cls.keys), "--site-port", "0", "--download-port", "0",
             "--padding", "200000", "--work", str(cls.root / "work"), "--quiet"],
            stdout=subprocess.PIPE, text=True)
        ready = json.loads(cls.proc.stdout.readline())
        cls.site_port = int(ready["site"].rsplit(":", 1)[1])
        cls.download_port = int(ready["download"].rsplit(":", 1)[1])

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait(timeout=10)
        cls.proc.stdout.close()
        cls.tmp.cleanup()

    def tearDown(self):
        self.post("/demo/failure?mode=off")
        self.post("/demo/feed?mode=update")
        self.post("/demo/site?down=0")

    # -- helpers -----------------------------------------------------------------------------------

    def request(self, port: int, path: str, method: str = "GET", headers: dict | None = None):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
        try:
            conn.request(method, path, headers=headers or {})
            response = conn.getresponse()
            return response.status, response.read(), dict(response.getheaders())
        finally:
            conn.close()

    def get(self, path: str, headers: dict | None = None):
        return self.request(self.site_port, path, headers=headers)

    def post(self, path: str):
        return self.request(self.site_port, path, method="POST")

    def download(self, path: str, token: str | None = TOKEN):
        headers = {"Authorization": f"Bearer {token}"} if token is not None else {}
        return self.request(self.download_port, path, headers=headers)

    # -- download website --------------------------------------------------------------------------

    def test_downloads_need_the_demo_token(self):
        for token in (None, "", "wrong", "demo-token "):
            with self.subTest(token=token):
                for path in ("/download/talvex/windows", "/download/talvex/windows?format=signature"):
                    status, body, _ = self.download(path, token)
                    self.assertEqual(status, 401)
                    self.assertIn(b"Sign in", body)

    def test_installers_are_signed_with_the_installer_key(self):
        for name in ("talvex", "orrin", "talvex-qa", "orrin-qa"):
            with self.subTest(name=name):
                status, data, headers = self.download(f"/download/{name}/windows")
                self.assertEqual(status, 200)
                self.assertEqual(int(headers["Content-Length"]), len(data))
                status, signature, _ = self.download(f"/download/{name}/windows?format=signature")
                self.assertEqual(status, 200)
                lines = signature.decode().splitlines()
                self.assertTrue(lines[2].startswith("trusted comment: "))
                self.assertTrue(base64.b64decode(lines[1]).startswith(b"ED"), "prehashed signature")
                self.assertTrue(minisign_verifies(self.keys / "installer.pub", data, signature.decode(), self.root))
                self.assertFalse(minisign_verifies(self.keys / "update.pub", data, signature.decode(), self.root))

    def test_failure_switches_change_the_download(self):
        _, good, _ = self.download("/download/talvex/windows")
        self.post("/demo/failure?mode=404")
        self.assertEqual(self.download("/download/talvex/windows")[0], 404)

        self.post("/demo/failure?mode=badsig")
        _, signature, _ = self.download("/download/talvex/windows?format=signature")
        self.assertFalse(minisign_verifies(self.keys / "installer.pub", good, signature.decode(), self.root))

        self.post("/demo/failure?mode=nosig")
        self.assertEqual(self.download("/download/talvex/windows?format=signature")[0], 404)

        self.post("/demo/failure?mode=drop")
        with self.assertRaises(http.client.IncompleteRead):
            self.download("/download/talvex/windows")

        self.assertEqual(self.download("/download/nothing/windows")[0], 404)
        status, body, _ = self.post("/demo/failure?mode=explode")
        self.assertEqual(status, 400)
        self.assertIn(b"Unknown download mode", body)

    # -- site ----------------------------------------------------------------------------------------

    def test_update_feed(self):
        status, body, _ = self.get("/api/hub/update/linux-x86_64/0.1.4", {"Authorization": "Bearer x"})
        self.assertEqual(status, 200)
        manifest = json.loads(body)
        self.assertEqual(manifest["version"], "0.1.5")
        entry = manifest["platforms"]["linux-x86_64"]
        status, data, _ = self.request(self.site_port, "/" + entry["url"].split("/", 3)[3])
        self.assertEqual(status, 200)
        signature = base64.b64decode(entry["signature"]).decode()
        self.assertTrue(minisign_verifies(self.keys / "update.pub", data, signature, self.root))
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            self.assertEqual(archive.namelist(), ["Corvane-Hub-0.1.5-setup.run"])
            self.assertTrue(archive.read("Corvane-Hub-0.1.5-setup.run").startswith(b"#!/bin/sh\n"))

        self.post("/demo/failure?mode=badsig")
        entry = json.loads(self.get("/api/hub/update/linux-x86_64/0.1.4")[1])["platforms"]["linux-x86_64"]
        signature = base64.b64decode(entry["signature"]).decode()
        self.assertFalse(minisign_verifies(self.keys / "update.pub", data, signature, self.root))
        self.post("/demo/failure?mode=off")

        for running in ("0.1.5", "0.2.0", "1.0.0"):
            with self.subTest(running=running):
                self.assertEqual(self.get(f"/api/hub/update/windows-x86_64/{running}")[0], 204)
        self.assertEqual(self.get("/api/hub/update/windows-x86_64/0.1.5-rc.1")[0], 200)

        self.post("/demo/feed?mode=none")
        self.assertEqual(self.get("/api/hub/update/linux-x86_64/0.1.4")[0], 204)
        self.post("/demo/feed?mode=error")
        self.assertEqual(self.get("/api/hub/update/linux-x86_64/0.1.4")[0], 500)
        self.post("/demo/feed?mode=other-platform")
        manifest = json.loads(self.get("/api/hub/update/linux-x86_64/0.1.4")[1])
        self.assertEqual(list(manifest["platforms"]), ["darwin-aarch64"])

    def test_site_down_drops_everything_but_the_switches(self):
        self.assertEqual(self.get("/_app/version.json")[0], 200)
        self.post("/demo/site?down=30")
        for path in ("/_app/version.json", "/hub"):
            with self.subTest(path=path), self.assertRaises((ConnectionError, http.client.HTTPException)):
                self.get(path)
        self.assertEqual(self.get("/demo/failure")[0], 200)
        self.assertEqual(json.loads(self.get("/demo/failure")[1])["siteDownSeconds"], 30)
        self.post("/demo/site?down=0")
        self.assertEqual(self.get("/_app/version.json")[0], 200)
        self.assertEqual(self.post("/demo/site?down=soon")[0], 400)

    def test_pages_and_assets(self):
        status, body, headers = self.get("/hub")
        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("text/html"))
        self.assertIn(b"/assets/hub.js", body)
        for asset in ("hub.js", "hub.css", "talvex.svg", "orrin.svg"):
            self.assertEqual(self.get(f"/assets/{asset}")[0], 200)
        for bad in ("/assets/../server.py", "/assets/%2e%2e/server.py", "/assets/hub.py", "/assets/"):
            with self.subTest(path=bad):
                self.assertEqual(self.get(bad)[0], 404)
        apps = json.loads(self.get("/api/catalogue")[1])
        self.assertEqual([a["name"] for a in apps], ["Talvex", "Orrin"])
        apps = json.loads(self.get("/api/catalogue", {"Host": "qa.localhost:5174"})[1])
        self.assertEqual([a["name"] for a in apps], ["Talvex QA", "Orrin QA"])

    def test_remote_control_needs_remote_mode(self):
        self.assertEqual(self.get("/demo/remote")[0], 404)
        status, body, _ = self.request(self.site_port, "/demo/remote", "POST")
        self.assertEqual(status, 400)
        conn = http.client.HTTPConnection("127.0.0.1", self.site_port, timeout=10)
        conn.request("POST", "/demo/remote", body=json.dumps({"action": "install"}))
        self.assertEqual(conn.getresponse().status, 409)
        conn.close()

    # -- installers ---------------------------------------------------------------------------------

    def test_installer_puts_the_app_in_place_and_registers_it(self):
        home = self.root / "home"
        env = {"PATH": os.environ["PATH"], "HOME": str(home), "CORVANE_DEMO_QUIET": "1"}
        config = home / ".config" / "corvane"
        config.mkdir(parents=True)
        other = '[HKEY_CURRENT_USER\\Software\\Other]\r\n"Keep"="me"\r\n'
        (config / "registry.reg").write_text("Windows Registry Editor Version 5.00\r\n\r\n" + other)
        _, data, _ = self.download("/download/talvex/windows")
        setup = self.root / "Talvex-Setup.exe"
        setup.write_bytes(data)
        setup.chmod(0o700)

        self.assertEqual(subprocess.run([str(setup)], env=env, capture_output=True).returncode, 2, "needs /S")
        for _ in range(2):  # a reinstall replaces the key rather than adding a second one
            result = subprocess.run([str(setup), "/S"], env=env, capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)

        reg = (config / "registry.reg").read_text()
        key = "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Talvex]"
        self.assertEqual(reg.count(key), 1)
        self.assertIn('"Keep"="me"', reg)
        program = home / ".local/share/corvane-demo/Talvex/Talvex"
        self.assertIn(f'"InstallLocation"="{program.parent}"', reg)
        self.assertIn('"MainBinaryName"="Talvex"', reg)
        self.assertIn('"DisplayVersion"="1.4.2"', reg)

        result = subprocess.run([str(program)], env=env, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0)
        self.assertIn("Talvex 1.4.2 started", result.stdout)
        launches = (home / ".local/state/corvane-demo/launches.log").read_text()
        self.assertIn("talvex\t1.4.2", launches)


class RemoteControl(unittest.TestCase):
    """A --remote devsite hands queued actions to the page one at a time, and going offline takes the site down."""

    def test_actions_and_going_offline(self):
        with tempfile.TemporaryDirectory(prefix="devsite-remote-") as tmp:
            root = Path(tmp)
            make_keys(root)
            proc = subprocess.Popen([sys.executable, str(SERVER), "--keys", tmp, "--site-port", "0",
                                     "--download-port", "0", "--padding", "10", "--work", str(root / "w"),
                                     "--quiet", "--remote"], stdout=subprocess.PIPE, text=True)
            try:
                port = int(json.loads(proc.stdout.readline())["site"].rsplit(":", 1)[1])

                def call(method, path, body=None):
                    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
                    try:
                        conn.request(method, path, body=None if body is None else json.dumps(body))
                        response = conn.getresponse()
                        return response.status, response.read()
                    finally:
                        conn.close()

                self.assertEqual(call("GET", "/demo/remote")[0], 204)
                call("POST", "/demo/remote", {"action": "install", "args": {"appId": "talvex"}})
                call("POST", "/demo/remote", {"action": "offline"})
                self.assertEqual(json.loads(call("GET", "/demo/remote")[1]),
                                 {"action": "install", "args": {"appId": "talvex"}})
                self.assertEqual(json.loads(call("GET", "/demo/remote")[1]), {"action": "offline", "args": {}})
                self.assertEqual(call("GET", "/demo/remote")[0], 204)

                self.assertEqual(call("POST", "/demo/observe", {"kind": "going-offline", "returnTo": "x"})[0], 200)
                with self.assertRaises((ConnectionError, http.client.HTTPException)):
                    call("GET", "/_app/version.json")
                kinds = [o["kind"] for o in json.loads(call("GET", "/demo/observations")[1])["observations"]]
                self.assertEqual(kinds, ["going-offline"])
                self.assertEqual(call("POST", "/demo/observe", [1])[0], 400)
            finally:
                proc.terminate()
                proc.wait(timeout=10)
                proc.stdout.close()


if __name__ == "__main__":
    unittest.main()
