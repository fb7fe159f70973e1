#!/usr/bin/env python3
"""Makes the README's screenshots from the real Hub window on a virtual display:
docs/hub-page.png, docs/install-progress.png and docs/offline-launcher.png."""

from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

from windowdriver import DriverError, Session

ROOT = Path(__file__).resolve().parent.parent


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", type=Path, default=ROOT / "build" / "dev")
    parser.add_argument("--out", type=Path, default=ROOT / "docs")
    args = parser.parse_args()

    with Session(args.build, keep=args.build / "screenshots-logs") as session:
        try:
            session.start_display()
            session.start_devsite("--quiet")
            # A computer where Orrin is already installed and Talvex is not.
            session.install_with_installer("orrin")
            session.start_hub()
            loaded = session.wait_observation("loaded", 60)
            time.sleep(2)  # icons, the workstation report and the update banner settle
            session.screenshot(args.out / "hub-page.png")

            session.site("/demo/failure?mode=trickle", method="POST")
            started = time.time()
            session.act("install", appId="talvex")
            session.wait_observation("progress", 60, after=started,
                                     where=lambda o: o["payload"].get("stage") == "downloading"
                                     and o["payload"].get("progress", 0) >= 0.4)
            session.screenshot(args.out / "install-progress.png")

            left = time.time()
            session.act("offline")
            session.wait_observation("going-offline", 30, after=left)
            session.wait_request("/_app/version.json", "dropped", 30, after=left)
            time.sleep(1.5)
            session.screenshot(args.out / "offline-launcher.png")
            print(f"screenshots in {args.out} (the page first loaded at {loaded['href']})")
        except DriverError as error:
            print(f"screenshots: {error}", file=sys.stderr)
            print(f"logs kept in {args.build / 'screenshots-logs'}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
