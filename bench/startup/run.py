#!/usr/bin/env python3
"""Start-up benchmark: program start to the launcher's site probe and to the hub page's first
get_build_id answer, for corvane-hub and for the floor (a minimal WebKitGTK window with a private
scheme, whose hub page reports without a bridge). Runs alternate; medians and ratios are printed.

Usage: run.py CORVANE_HUB FLOOR_WINDOW [RUNS]   (needs a free port 5174 and an X display or Xvfb)
"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'tests', 'e2e'))
from hubwindow import Hub, Site  # noqa: E402

HUB_PAGE = """<!doctype html><script>
const t = performance.now();
(window.__HUB__ ? window.__HUB__.invoke('get_build_id') : Promise.resolve('floor'))
  .then((id) => fetch('/report', { method: 'POST', body: JSON.stringify(id) }));
</script>"""


def measure(binary):
    times = {}
    pages = {'/hub': (200, 'text/html', HUB_PAGE), '/_app/version.json': (200, 'application/json', '{}')}
    with Site(pages) as site:
        start = time.monotonic()
        with Hub(binary):
            while not any(r.startswith('/_app/version.json') for r in site.requests):
                if time.monotonic() - start > 120:
                    raise RuntimeError('no probe')
                time.sleep(0.002)
            times['probe'] = time.monotonic() - start
            site.report('/report', timeout=60)
            times['answer'] = time.monotonic() - start
    return times


def main():
    hub, floor = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    xvfb = None
    if 'DISPLAY' not in os.environ:
        xvfb = subprocess.Popen(['Xvfb', ':77', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'])
        os.environ['DISPLAY'] = ':77'
        time.sleep(1)
    try:
        results = {'corvane-hub': [], 'floor': []}
        measure(hub)  # warm the caches once
        for _ in range(runs):
            results['corvane-hub'].append(measure(hub))
            results['floor'].append(measure(floor))
    finally:
        if xvfb:
            xvfb.terminate()
    medians = {name: {key: statistics.median(r[key] for r in runs_) for key in ('probe', 'answer')}
               for name, runs_ in results.items()}
    for name, m in medians.items():
        print(f"{name:12s} launcher probe {m['probe'] * 1000:7.1f} ms   first answer {m['answer'] * 1000:7.1f} ms")
    for key in ('probe', 'answer'):
        print(f"ratio {key}: {medians['corvane-hub'][key] / medians['floor'][key]:.3f}")


if __name__ == '__main__':
    main()
