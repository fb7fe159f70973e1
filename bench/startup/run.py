#!/usr/bin/env python3
"""Start-up benchmark: program start to the launcher's site probe and to the hub page's first
get_build_id answer, for corvane-hub and for the floor (a minimal WebKitGTK window with a private
scheme, whose hub page reports without a bridge). Runs alternate; medians and ratios are printed,
with how long the hub page's first and second bridge calls took.

Usage: run.py CORVANE_HUB FLOOR_WINDOW [RUNS] [--before OTHER_CORVANE_HUB] [--decompose HUBCTL]
(needs a free port 5174 and an X display or Xvfb). --before adds another build of the Hub to the
rotation, for a before-and-after comparison in the same run. --decompose adds the floor with WebKit's
sandbox, and the floor with the sandbox showing the Hub's own launcher page (as hubctl serves it), to
tell the Hub's own cost from the cost of those two choices.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'tests', 'e2e'))
from hubwindow import Hub, Site, has_render_node  # noqa: E402

# The page times its two calls itself; the floor's page has no bridge and answers at once.
HUB_PAGE = """<!doctype html><script>
const call = () => window.__HUB__ ? window.__HUB__.invoke('get_build_id') : Promise.resolve('floor');
const t0 = performance.now();
call().then(() => { const t1 = performance.now();
  return call().then(() => fetch('/report', { method: 'POST',
    body: JSON.stringify({ first: t1 - t0, second: performance.now() - t1 }) })); });
</script>"""

KEYS = ('probe', 'answer', 'first', 'second')


def measure(binary, env=None):
    times = {}
    pages = {'/hub': (200, 'text/html', HUB_PAGE), '/_app/version.json': (200, 'application/json', '{}')}
    with Site(pages) as site:
        start = time.monotonic()
        with Hub(binary, env=env):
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


def launcher_page(hubctl, folder):
    """The launcher page as the loader scheme serves it (the body of hubctl's answer), in a file."""
    env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=folder, XDG_DATA_HOME=folder)
    answer = subprocess.run([hubctl, 'loader', '/index', '--hub-page', 'http://localhost:5174/hub'], env=env,
                            check=True, capture_output=True, text=True).stdout
    path = os.path.join(folder, 'launcher.html')
    with open(path, 'w') as f:
        f.write(answer.split('\n\n', 1)[1])
    return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('hub')
    parser.add_argument('floor')
    parser.add_argument('runs', nargs='?', type=int, default=7)
    parser.add_argument('--before', help='another corvane-hub build to alternate with')
    parser.add_argument('--decompose', metavar='HUBCTL', help='add the floor with the sandbox and the launcher page')
    args = parser.parse_args()
    # name: (program, environment)
    programs = {'corvane-hub': (args.hub, None), 'floor': (args.floor, None)}
    if args.before:
        programs['before'] = (args.before, None)
    folder = tempfile.mkdtemp(prefix='hub-bench-')
    if args.decompose:
        page = launcher_page(args.decompose, folder)
        programs['+ sandbox'] = (args.floor, {'FLOOR_SANDBOX': '1'})
        # Drawn the way the Hub draws it on this machine (CPU rasterisation without a GPU).
        cpu = {'WEBKIT_SKIA_ENABLE_CPU_RENDERING': '1'} if not has_render_node() else {}
        programs['+ launcher'] = (args.floor, {'FLOOR_SANDBOX': '1', 'FLOOR_PAGE': page, **cpu})
    xvfb = None
    if 'DISPLAY' not in os.environ:
        xvfb = subprocess.Popen(['Xvfb', ':77', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'])
        os.environ['DISPLAY'] = ':77'
        time.sleep(1)
    try:
        results = {name: [] for name in programs}
        for binary, env in programs.values():
            measure(binary, env)  # warm the caches once
        for _ in range(args.runs):
            for name, (binary, env) in programs.items():
                results[name].append(measure(binary, env))
    finally:
        if xvfb:
            xvfb.terminate()
        shutil.rmtree(folder, ignore_errors=True)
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
