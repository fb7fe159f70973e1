#!/usr/bin/env python3
"""Soak benchmark: the resident memory of the Hub's own process across a long session in the real window.

The hub page (a site double on port 5174) runs rounds. Each round it listens to an event, makes CALLS
calls (answered commands, window queries, an unknown command, a command the permission check refuses,
events nobody listens to, a listener added and removed) and has EVENTS events delivered to its
listener: some emitted one at a time, so that each travels in a delivery of its own, the rest in
groups, so that they travel together. Then it goes offline (show_offline), and the launcher page
brings it back to the hub page for the next round. After each round the site double samples the Hub
process's resident memory while the page waits for its answer.

The first WARMUP rounds (5: the process settles after some 30,000 events) warm up; the figure is the
growth from the end of warm-up to the last round, scaled to 100,000 events, and the slope of a line
fitted through all measured rounds. With several programs, runs alternate between them; medians are
printed.

Usage: run.py [--rounds N] [--warmup N] [--runs N] CORVANE_HUB [CORVANE_HUB...]
(needs a free port 5174 and an X display, or Xvfb, which it starts on a free display when DISPLAY is unset)
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'tests', 'e2e'))
from hubwindow import Hub, Site  # noqa: E402

CALLS = 5000  # per round
EVENTS = 5000  # per round, delivered to a listener
BLOCKS = 100  # per round: each has EVENTS/BLOCKS events (a tenth of them one at a time) and CALLS/BLOCKS calls

HUB_PAGE = r"""<!doctype html><title>soak</title><script>
const hub = window.__HUB__;
const round = Number(new URLSearchParams(location.search).get('round') || 0);
const CALLS = %(calls)d, EVENTS = %(events)d, BLOCKS = %(blocks)d;
const quietly = (p) => p.then(() => {}, () => {});
const mixed = [
  () => hub.invoke('get_build_id'),
  () => hub.invoke('plugin:window|inner_size'),
  () => hub.invoke('no_such_command'),
  () => hub.invoke('plugin:window|set_title', { value: 'refused' }),
  () => hub.emit('soak-nobody', { round }),
];
(async () => {
  let seen = 0;
  const unlisten = await hub.listen('soak-progress', () => { seen++; });
  let calls = 1, events = 0;
  const perBlock = EVENTS / BLOCKS, oneByOne = Math.max(1, perBlock / 10), callsPerBlock = CALLS / BLOCKS;
  for (let b = 0; b < BLOCKS; b++) {
    for (let i = 0; i < oneByOne; i++) {
      await hub.emit('soak-progress', { app: 'talvex', received: events, total: EVENTS });
      events++;
    }
    const group = [];
    for (let i = oneByOne; i < perBlock; i++) {
      group.push(hub.emit('soak-progress', { app: 'orrin', received: events, total: EVENTS }));
      events++;
    }
    await Promise.all(group);
    const extra = await hub.listen('soak-extra', () => {});
    const work = [];
    for (let i = 2; i < callsPerBlock; i++) work.push(quietly(mixed[i %% mixed.length]()));
    await Promise.all(work);
    await extra();
    calls += callsPerBlock;
  }
  const until = Date.now() + 60000;
  while (seen < events && Date.now() < until) await new Promise((r) => setTimeout(r, 10));
  await unlisten();
  calls++;
  const answer = await fetch(`/checkpoint?round=${round}&calls=${calls}&events=${seen}`, { cache: 'no-store' });
  if ((await answer.text()) === 'next') {
    await hub.invoke('show_offline', { returnTo: `${location.origin}/hub?round=${round + 1}` });
  }
})();
</script>"""


class Soak:
    def __init__(self, binary, rounds, warmup):
        self.binary = binary
        self.rounds = rounds
        self.warmup = warmup
        self.samples = []  # (round, calls, events, resident KiB)
        self.hub = None

    def checkpoint(self, address):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(address).query)
        rnd, calls, events = (int(query[key][0]) for key in ('round', 'calls', 'events'))
        self.samples.append((rnd, calls, events, self.hub.resident_kib()))
        return (200, 'text/plain', 'next' if rnd + 1 < self.warmup + self.rounds else 'stop')

    def run(self):
        page = HUB_PAGE % {'calls': CALLS, 'events': EVENTS, 'blocks': BLOCKS}
        pages = {
            '/hub': (200, 'text/html', page),
            '/_app/version.json': (200, 'application/json', '{}'),
            '/checkpoint': self.checkpoint,
        }
        peak_file = tempfile.NamedTemporaryFile(prefix='soak-peak-', delete=False).name
        total = self.warmup + self.rounds
        start = time.monotonic()
        with Site(pages):
            with Hub(self.binary, prefix=['/usr/bin/time', '-f', '%M', '-o', peak_file]) as hub:
                self.hub = hub
                while len(self.samples) < total:
                    if hub.process.poll() is not None:
                        raise RuntimeError('the Hub ended early; see ' + hub.home)
                    if time.monotonic() - start > 120 + 90 * total:
                        raise RuntimeError(f'only {len(self.samples)} of {total} rounds finished')
                    time.sleep(0.2)
                # Ends the program itself, so that time reports its peak.
                os.kill(hub.program_pid(), 15)
                hub.process.wait(timeout=30)
        with open(peak_file) as f:
            peak = int(f.read().split()[-1])
        os.unlink(peak_file)
        measured = [s for s in self.samples if s[0] >= self.warmup - 1]
        events = sum(s[2] for s in measured[1:])
        calls = sum(s[1] for s in measured[1:])
        # Resident memory moves by a MiB or so from round to round (allocator and cache noise), so
        # besides the two end points the growth is also given as the slope of a least-squares line
        # through every measured round, against the events delivered so far.
        xs, ys = [], []
        done = 0
        for s in measured:
            xs.append(done)
            ys.append(s[3])
            done += s[2]
        mx, my = statistics.fmean(xs), statistics.fmean(ys)
        slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
        return {
            'warm': measured[0][3], 'end': measured[-1][3], 'peak': peak, 'events': events, 'calls': calls,
            'per_100k': (measured[-1][3] - measured[0][3]) * 100000 / events, 'slope_100k': slope * 100000,
            'seconds': time.monotonic() - start, 'series': [s[3] for s in self.samples],
        }


def load_average():
    with open('/proc/loadavg') as f:
        return ' '.join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--rounds', type=int, default=20, help='measured rounds (%d calls, %d events each)'
                        % (CALLS, EVENTS))
    parser.add_argument('--warmup', type=int, default=5)
    parser.add_argument('--runs', type=int, default=1, help='runs of each program, alternating')
    parser.add_argument('programs', nargs='+')
    args = parser.parse_args()
    xvfb = None
    if 'DISPLAY' not in os.environ:
        n = next((n for n in range(170, 200) if not os.path.exists(f'/tmp/.X{n}-lock')), None)
        if n is None:
            sys.exit('no free X display number between :170 and :199')
        xvfb = subprocess.Popen(['Xvfb', f':{n}', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'])
        os.environ['DISPLAY'] = f':{n}'
        time.sleep(1)
    results = {program: [] for program in args.programs}
    try:
        for run in range(args.runs):
            for program in args.programs:
                print(f'run {run + 1}: {program} (load average {load_average()})', flush=True)
                r = Soak(program, args.rounds, args.warmup).run()
                print(f"  after warm-up {r['warm'] / 1024:.1f} MiB, at the end {r['end'] / 1024:.1f} MiB, "
                      f"peak {r['peak'] / 1024:.1f} MiB; {r['calls']} calls, {r['events']} events in "
                      f"{r['seconds']:.0f} s: {r['per_100k'] / 1024:+.2f} MiB per 100,000 events "
                      f"(fitted line: {r['slope_100k'] / 1024:+.2f})", flush=True)
                print('  resident KiB after each round: ' + ' '.join(map(str, r['series'])), flush=True)
                results[program].append(r)
    finally:
        if xvfb:
            xvfb.terminate()
    print(f'medians ({args.runs} run(s) each; load average now {load_average()}):')
    for program, runs in results.items():
        med = {key: statistics.median(r[key] for r in runs)
               for key in ('warm', 'end', 'peak', 'per_100k', 'slope_100k')}
        print(f"  {program}: after warm-up {med['warm'] / 1024:.1f} MiB, end {med['end'] / 1024:.1f} MiB, "
              f"peak {med['peak'] / 1024:.1f} MiB, growth {med['per_100k'] / 1024:+.2f} MiB per 100,000 events "
              f"(fitted line: {med['slope_100k'] / 1024:+.2f})")


if __name__ == '__main__':
    main()
