#!/usr/bin/env python3
"""The whole journey a user takes, in the real Hub window under Xvfb with the devsite:

start (the offline page hands over to the hub page), install Talvex (progress reaches 1 and
"complete"), open it, go offline (the site stops answering), the launcher lists Talvex installed with
its version and opens it, the site comes back and the window returns to the page it left; finally
"Install and restart" on the update banner: the Hub hands the demo installer over with the update
switches and ends with status 0.

usage: journey_test.py [BUILD_DIR [LOG_DIR]]
Without BUILD_DIR, the build folder is the one holding $HUB_BINARY (as the window tests' CTest sets it).
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "devsite"))
from windowdriver import SITE, DriverError, Session, wait_for  # noqa: E402


def check(condition: bool, what: str) -> None:
    if not condition:
        raise DriverError(what)


SKIP = 77
NEEDED = {"get_installed_apps": {}, "install_app": {}, "launch_app": {}, "show_offline": {}}


def missing_commands(hubctl: Path) -> list[str]:
    """The journey's commands that this build does not have yet (asked through the headless runner)."""
    missing = []
    for command, args in NEEDED.items():
        result = subprocess.run([str(hubctl), "invoke", command, json.dumps(args)], capture_output=True, text=True,
                                env={**os.environ, "HOME": "/nonexistent", "XDG_CONFIG_HOME": "/nonexistent"})
        if f"Command {command} not found" in result.stdout:
            missing.append(command)
    return missing


def journey(session: Session) -> None:
    session.start_display()
    session.start_devsite()
    session.start_hub()

    # Start: the offline page probes the site and hands the window over to the hub page.
    loaded = session.wait_observation("loaded", 60)
    check(loaded["href"] == f"{SITE}/hub", f"the window first showed {loaded['href']}")
    requests = session.observations()["requests"]
    paths = [r["path"] for r in requests if r["server"] == "site"]
    check("/_app/version.json" in paths and paths.index("/_app/version.json") < paths.index("/hub"),
          f"the hub page was not reached through the offline page's probe: {paths[:6]}")
    check(loaded["buildId"].startswith("0.1.4|"), f"build identifier {loaded['buildId']!r}")

    # Install Talvex through the page's Install button.
    session.act("install", appId="talvex")
    installed = session.wait_observation("installed", 120)
    events = installed["events"]
    stages = [e["stage"] for e in events]
    check(stages[0] == "downloading" and events[0]["progress"] == 0, f"first event {events[:1]}")
    check(stages[-3:] == ["verifying", "installing", "complete"], f"last stages {stages[-3:]}")
    downloading = [e["progress"] for e in events if e["stage"] == "downloading"]
    check(downloading == sorted(downloading) and downloading[-1] == 1, f"download progress {downloading[-3:]}")
    check(all(e["progress"] == 1 for e in events[-3:]), f"final progress {events[-3:]}")
    check(all(e["appId"] == "talvex" for e in events), "an event for another app")
    check(installed["row"] == {"stage": "complete", "bar": "100%", "text": "Talvex installed successfully"},
          f"the Talvex row shows {installed['row']}")
    check(installed["meta"].startswith("Version 1.4.2"), f"the Talvex row says {installed['meta']!r}")

    # Open it from the page.
    session.act("launch", appId="talvex")
    launched = session.wait_observation("launched", 30)
    check(launched == {**launched, "said": "Opening Talvex…", "failed": False}, f"opening said {launched}")
    wait_for("Talvex to start from the page", lambda: len(session.launches()) == 1, 15)

    # Go offline from a page other than the front page; the site stops answering.
    left = time.time()
    session.act("offline", path="/hub?view=apps#talvex")
    going = session.wait_observation("going-offline", 30, after=left)
    return_to = going["returnTo"]
    check(return_to == f"{SITE}/hub?view=apps#talvex", f"returnTo {return_to}")
    session.wait_request("/_app/version.json", "dropped", 30, after=left)

    # The launcher lists Talvex installed with its version (the page the loader serves now) and opens it:
    # its first focusable control is the Open button of the first installed app.
    page = session.loader_page()
    check('{"id":"talvex","name":"Talvex","installed":true,"version":"1.4.2"}' in page,
          "the launcher page does not list Talvex 1.4.2 as installed")
    time.sleep(1.5)
    session.press("Tab", "Return")
    wait_for("Talvex to start from the offline launcher", lambda: len(session.launches()) == 2, 15)

    # The site comes back: the launcher's next probe answers and the window returns where it was.
    back = time.time()
    session.site("/demo/site?down=0", method="POST")
    returned = session.wait_observation("loaded", 45, after=back)
    check(returned["href"] == return_to, f"the window came back to {returned['href']}, not {return_to}")

    # Install the Hub update from the banner: the Hub downloads and verifies the offered archive, starts
    # the installer it holds with the update switches and ends with status 0; the demo installer notes
    # the switches it was handed.
    updating = time.time()
    session.act("update")
    status = session.wait_hub_exit(60, after=updating)
    # The page reports what the banner offered just before its click, so the Hub may be gone by now.
    banners = [o["title"] for o in session.observations()["observations"]
               if o["kind"] == "installing-update" and o["t"] >= updating]
    check(banners == ["Corvane Hub 0.1.5 is available"], f"the update banner said {banners}")
    output = session.hub_log.read_text()
    check(status == 0, f"the Hub ended with status {status}:\n{output[-2000:]}")
    check("Download complete, installing...\n" in output, f"the Hub's progress lines:\n{output[-2000:]}")
    ran = wait_for("the demo Hub installer to note its run", session.hub_updates, 15)
    check(ran == ["Corvane Hub 0.1.5 installer ran with: /P /R /UPDATE /ARGS"], f"the installer noted {ran}")


def main() -> int:
    if len(sys.argv) > 1:
        build = Path(sys.argv[1])
    elif os.environ.get("HUB_BINARY"):
        build = Path(os.environ["HUB_BINARY"]).resolve().parents[1]
    else:
        print(__doc__, file=sys.stderr)
        return 2
    logs = Path(sys.argv[2]) if len(sys.argv) > 2 else build / "tests" / "e2e" / "journey-logs"
    hubctl = Path(os.environ.get("HUBCTL") or build / "src" / "tools" / "hubctl")
    missing = missing_commands(hubctl)
    if missing:
        print(f"skipped: this build has no {', '.join(missing)} yet")
        return SKIP
    try:
        with Session(build, keep=logs) as session:
            try:
                journey(session)
            except DriverError:
                if logs:
                    try:
                        session.screenshot(logs / "journey-failure.png")
                    except Exception:  # noqa: BLE001 (best effort: the failure itself matters)
                        pass
                raise
    except DriverError as error:
        print(f"FAIL: {error}", file=sys.stderr)
        if logs:
            print(f"logs and a screenshot in {logs}", file=sys.stderr)
        return 1
    print("the journey passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
