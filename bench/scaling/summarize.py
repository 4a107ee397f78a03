#!/usr/bin/env python3
"""Medians, slopes and plot data of a scaling run.

usage: summarize.py scaling.tsv KEPT_FILE_BYTES scaling.dat
Per step and program: the median CPU s/min over the rounds, peak resident memory and, for the
agent, the kernel memory of its kept /proc files. Slopes: one least-squares fit over every
step of CPU = base + a * processes + b * rows, with the counts as each step found them (other
programs' processes and connections come and go on a shared host), in microseconds of CPU
per second per process or row; then the agent's slopes over each floor's. A step where the
kept-files floor could not keep its three files per process (the open-file limit) is no floor
for that program: it is marked in the table and left out of that floor's fit, and the agent's
slope against it is fitted over the same steps.
"""
import csv
import statistics
import sys
from collections import defaultdict

PROGRAMS = ["px-hoststat", "tickread-cached", "tickread-lean"]


def fit(points):
    """(a, b) of y = c + a * x1 + b * x2 by least squares over (x1, x2, y) points."""
    n = len(points)
    m1 = sum(p[0] for p in points) / n
    m2 = sum(p[1] for p in points) / n
    my = sum(p[2] for p in points) / n
    s11 = sum((p[0] - m1) ** 2 for p in points)
    s22 = sum((p[1] - m2) ** 2 for p in points)
    s12 = sum((p[0] - m1) * (p[1] - m2) for p in points)
    s1y = sum((p[0] - m1) * (p[2] - my) for p in points)
    s2y = sum((p[1] - m2) * (p[2] - my) for p in points)
    det = s11 * s22 - s12 * s12
    if n < 3 or det == 0:
        return float("nan"), float("nan")
    return (s1y * s22 - s2y * s12) / det, (s2y * s11 - s1y * s12) / det


def main():
    path, kept_bytes, dat = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(path) as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    by = defaultdict(list)
    for r in rows:
        by[(r["kind"], int(r["extra"]), r["program"])].append(r)
    steps = sorted({(k, e) for k, e, _ in by}, key=lambda s: (s[0] != "procs", s[1]))

    med = {}
    print("| step | processes | TCP rows | agent CPU s/min | floor kept | floor lean | agent ÷ kept |"
          " agent peak RSS MiB | + kept files MiB | total MiB |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for kind, extra in steps:
        cpu = {}
        for p in PROGRAMS:
            rs = by[(kind, extra, p)]
            cpu[p] = statistics.median(float(r["cpu_s_per_min"]) for r in rs)
        a = by[(kind, extra, "px-hoststat")]
        procs = int(statistics.median(int(r["processes"]) for r in a))
        tcp = int(statistics.median(int(r["tcp_rows"]) for r in a))
        rss = max(int(r["peak_rss_kib"]) for r in a) / 1024
        kern = max(int(r["kept_files"]) for r in a) * kept_bytes / 2**20
        # Processes come and go during a step: fewer than two files each means it ran short.
        kept_ok = all(int(r["kept_files"]) >= 2 * int(r["processes"])
                      for r in by[(kind, extra, "tickread-cached")])
        med[(kind, extra)] = (procs, tcp, cpu, kept_ok)
        label = "bare" if extra == 0 else f"+{extra:,} {'processes' if kind == 'procs' else 'rows'}"
        print(f"| {label} | {procs:,} | {tcp:,} | {cpu['px-hoststat']:.2f} | "
              f"{cpu['tickread-cached']:.2f}{'' if kept_ok else ' (short of files)'} | "
              f"{cpu['tickread-lean']:.2f} | "
              f"{cpu['px-hoststat'] / cpu['tickread-cached']:.2f} | {rss:.1f} | {kern:.1f} | "
              f"{rss + kern:.1f} |")

    bare = med[("procs", 0)]
    proc_steps = [v for (k, _), v in med.items() if k == "procs"]
    row_steps = [bare] + [v for (k, _), v in med.items() if k == "rows"]
    to_us = 1e6 / 60  # s/min per unit -> us of CPU per second per unit
    valid = [v for v in med.values() if v[3]]
    slopes = {p: fit([(v[0], v[1], v[2][p]) for v in med.values()]) for p in PROGRAMS}
    slopes["tickread-cached"] = fit([(v[0], v[1], v[2]["tickread-cached"]) for v in valid])
    agent_vs_kept = fit([(v[0], v[1], v[2]["px-hoststat"]) for v in valid])
    print()
    print("| slope (us CPU per second) | agent | floor kept | floor lean | agent ÷ kept | agent ÷ lean |")
    print("|---|---|---|---|---|---|")
    for name, i in (("per process", 0), ("per TCP row", 1)):
        s = {p: slopes[p][i] * to_us for p in PROGRAMS}
        a = agent_vs_kept[i] * to_us
        print(f"| {name} | {s['px-hoststat']:.3f} | {s['tickread-cached']:.3f} | "
              f"{s['tickread-lean']:.3f} | {a / s['tickread-cached']:.2f} | "
              f"{s['px-hoststat'] / s['tickread-lean']:.2f} |")
    if len(valid) < len(med):
        print(f"(agent ÷ kept over the {len(valid)} steps where the kept-files floor kept its files)")

    with open(dat, "w") as f:
        for block, pts, axis in (("processes", proc_steps, 0), ("rows", row_steps, 1)):
            f.write(f"# {block}: x agent cached lean\n")
            for v in sorted(pts, key=lambda v: v[axis]):
                f.write(f"{v[axis]} {v[2]['px-hoststat']} {v[2]['tickread-cached']} "
                        f"{v[2]['tickread-lean']}\n")
            f.write("\n\n")


if __name__ == "__main__":
    main()
