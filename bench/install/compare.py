#!/usr/bin/env python3
"""Runs shell commands alternately and reports medians, each against the last one (the reference).

Usage: compare.py RUNS LABEL COMMAND [LABEL COMMAND ...]

Each command writes the peak resident memory of each program it runs, in KiB, one line per program,
to the file named by $PEAK_FILE (the run script wraps every program in
`/usr/bin/time -f %M -a -o "$PEAK_FILE"`); the peak of a side is the largest of its programs'. Wall
time is measured here around each command. Every round runs each command once, starting one place
further along the list each round, after one untimed round.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time


def run(command):
    with tempfile.NamedTemporaryFile("r", suffix=".peak") as peak:
        start = time.perf_counter()
        subprocess.run(["bash", "-c", command], check=True, env={**os.environ, "PEAK_FILE": peak.name},
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        peaks = [int(line) for line in peak.read().split() if line.isdigit()]
    return elapsed, max(peaks, default=0)


def main():
    runs = int(sys.argv[1])
    sides = list(zip(sys.argv[2::2], sys.argv[3::2]))
    reference = sides[-1][0]
    for _, command in sides:  # warm-up: caches, the server's first answers
        run(command)
    times = {label: [] for label, _ in sides}
    peaks = {label: [] for label, _ in sides}
    ratios = {label: [] for label, _ in sides[:-1]}
    for round_ in range(runs):
        shift = round_ % len(sides)
        for label, command in sides[shift:] + sides[:shift]:
            elapsed, peak = run(command)
            times[label].append(elapsed)
            peaks[label].append(peak)
        for label in ratios:
            ratios[label].append(times[label][-1] / times[reference][-1])
        print(f"round {round_ + 1}: " + ", ".join(f"{label} {times[label][-1]:.3f} s" for label, _ in sides),
              flush=True)
    print()
    print(f"| | median | min | max | peak memory (max) | ratio of medians to {reference} |")
    print("|---|---:|---:|---:|---:|---:|")
    reference_median = statistics.median(times[reference])
    for label, _ in sides:
        t = times[label]
        print(f"| {label} | {statistics.median(t):.3f} s | {min(t):.3f} s | {max(t):.3f} s | "
              f"{max(peaks[label]) / 1024:.1f} MiB | {statistics.median(t) / reference_median:.2f} |")
    print()
    for label, r in ratios.items():
        print(f"{label} / {reference} per round: median {statistics.median(r):.2f}, "
              f"min {min(r):.2f}, max {max(r):.2f}")
    print(f"load average at the end: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
