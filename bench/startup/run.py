#!/usr/bin/env python3
"""Start-up benchmark: program start to the launcher's site probe and to the hub page's first
get_build_id answer, for corvane-hub and for the floor (a minimal WebKitGTK window with a private
scheme, whose hub page reports without a bridge). Runs alternate; medians and ratios are printed,
with how long the hub page's first and second bridge calls took.

Usage: run.py CORVANE_HUB FLOOR_WINDOW [RUNS] [--before OTHER_CORVANE_HUB]
(needs a free port 5174 and an X display or Xvfb). --before adds another build of the Hub to the
rotation, for a before-and-after comparison in the same run.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'tests', 'e2e'))
from hubwindow import Hub, Site  # noqa: E402

# The page times its two calls itself; the floor's page has no bridge and answers at once.
HUB_PAGE = """<!doctype html><script>
const call = () => window.__HUB__ ? window.__HUB__.invoke('get_build_id') : Promise.resolve('floor');
const t0 = performance.now();
call().then(() => { const t1 = performance.now();
  return call().then(() => fetch('/report', { method: 'POST',
    body: JSON.stringify({ first: t1 - t0, second: performance.now() - t1 }) })); });
</script>"""

KEYS = ('probe', 'answer', 'first', 'second')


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
            calls = site.report('/report', timeout=60)
            # The report leaves after the second call: take the second call's time off to get the
            # first answer's arrival.
            times['answer'] = time.monotonic() - start - calls['second'] / 1000
            times['first'] = calls['first'] / 1000
            times['second'] = calls['second'] / 1000
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('hub')
    parser.add_argument('floor')
    parser.add_argument('runs', nargs='?', type=int, default=7)
    parser.add_argument('--before', help='another corvane-hub build to alternate with')
    args = parser.parse_args()
    programs = {'corvane-hub': args.hub, 'floor': args.floor}
    if args.before:
        programs['before'] = args.before
    xvfb = None
    if 'DISPLAY' not in os.environ:
        xvfb = subprocess.Popen(['Xvfb', ':77', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'])
        os.environ['DISPLAY'] = ':77'
        time.sleep(1)
    try:
        results = {name: [] for name in programs}
        for binary in programs.values():
            measure(binary)  # warm the caches once
        for _ in range(args.runs):
            for name, binary in programs.items():
                results[name].append(measure(binary))
    finally:
        if xvfb:
            xvfb.terminate()
    medians = {name: {key: statistics.median(r[key] for r in runs) for key in KEYS}
               for name, runs in results.items()}
    for name, m in medians.items():
        print(f"{name:12s} launcher probe {m['probe'] * 1000:7.1f} ms   first answer {m['answer'] * 1000:7.1f} ms"
              f"   first call {m['first'] * 1000:5.1f} ms   second call {m['second'] * 1000:5.1f} ms")
    for name in programs:
        if name != 'floor':
            for key in ('probe', 'answer'):
                print(f"ratio {key} ({name}): {medians[name][key] / medians['floor'][key]:.3f}")
    with open('/proc/loadavg') as f:
        print('load average:', ' '.join(f.read().split()[:3]))


if __name__ == '__main__':
    main()
