#!/usr/bin/env python3
"""Checks a soak series for upward trends after warm-up and prints its figures.

    soak-check.py DATA [--warmup SECONDS]

DATA is the file bench/agent/soak writes: one sample a line, the columns named by its first
line (a comment). After warm-up the samples are cut into thirds, and:
  - memory (resident plus pinned kernel memory): the highest value of the last third but one
    (a single spike is not growth) may not exceed the highest of the first by more than
    MEM_TOL_KIB, nor may the least-squares line
    through the samples rise by more than MEM_TOL_KIB over the window when the window spans
    at least TREND_MIN_WINDOW_S (the heap hands its free pages back once a minute: over a
    shorter window one such step, early in it, reads as a rising line);
  - open descriptors other than the kept /proc files (those come and go with the host's
    processes and their kernel memory is counted above) and threads: the highest of the last
    third may exceed the highest of the first by at most FD_TOL and THREAD_TOL;
  - CPU: the mean of the last third may be at most CPU_RATIO times that of the first, plus
    CPU_SLACK seconds per minute.
The tolerances are the noise seen on a quiet run (connections in flight, one HTTP request
more or less, the allocator's free lists), well below what a leak of one object per tick or
one descriptor per API failure would add. Exit status 1 when a check fails.
"""
import argparse
import sys

MEM_TOL_KIB = 512
TREND_MIN_WINDOW_S = 300
FD_TOL = 4
THREAD_TOL = 2
CPU_RATIO = 1.5
CPU_SLACK = 0.1  # CPU seconds per minute


def read(path):
    with open(path) as f:
        lines = [l.split() for l in f if l.strip()]
    if not lines or lines[0][0] != "#":
        raise SystemExit(f"{path}: no header line")
    names = lines[0][1:]
    rows = []
    for n, l in enumerate(lines[1:], start=2):
        if len(l) < len(names):
            raise SystemExit(f"{path}:{n}: {len(l)} columns, want {len(names)}")
        try:
            rows.append({k: float(v) for k, v in zip(names, l)})
        except ValueError:
            raise SystemExit(f"{path}:{n}: not a number: {' '.join(l)}")
    return rows


def slope(ts, ys):
    n = len(ts)
    mt, my = sum(ts) / n, sum(ys) / n
    var = sum((t - mt) ** 2 for t in ts)
    return sum((t - mt) * (y - my) for t, y in zip(ts, ys)) / var if var else 0.0


def check(rows, warmup):
    """Returns (figures, failures): lines to print and the checks that failed."""
    after = [r for r in rows if r["t_s"] >= warmup]
    if len(after) < 6:
        return [], [f"only {len(after)} samples after {warmup:g} s of warm-up; 6 needed"]
    third = len(after) // 3
    first, last = after[:third], after[-third:]
    ts = [r["t_s"] for r in after]
    window = ts[-1] - ts[0]
    figures, failures = [], []

    mem = [r["total_kib"] for r in after]
    per_s = slope(ts, mem)
    rise = per_s * window
    # The last third's second highest: one passing spike (a burst of work as the soak ends, an
    # API outage's buffers) is not growth; a leak raises every sample.
    last_high = sorted(r["total_kib"] for r in last)[-2 if len(last) > 1 else -1]
    grow = last_high - max(r["total_kib"] for r in first)
    figures.append(
        f"memory (resident + pinned): {min(mem) / 1024:.1f}-{max(mem) / 1024:.1f} MiB, "
        f"peak resident {max(r['rss_kib'] for r in rows) / 1024:.1f} MiB; "
        f"trend {per_s * 3600:+.0f} KiB/h ({rise:+.0f} KiB over the {window:g} s window), "
        f"last third's max (but one) - first third's {grow:+.0f} KiB")
    if grow > MEM_TOL_KIB:
        failures.append(f"memory grew {grow:.0f} KiB from the first third to the last "
                        f"(tolerance {MEM_TOL_KIB} KiB)")
    if rise > MEM_TOL_KIB and window >= TREND_MIN_WINDOW_S:
        failures.append(f"memory trend rises {rise:.0f} KiB over the window "
                        f"(tolerance {MEM_TOL_KIB} KiB)")

    # The kept /proc files come and go with the host's processes (their memory is counted
    # above); every other descriptor should stay put.
    for r in rows:
        r["other_fds"] = r["fds"] - r["proc_fds"]
    for col, tol, what in (("other_fds", FD_TOL, "open descriptors other than /proc files"),
                           ("threads", THREAD_TOL, "threads")):
        vals = [r[col] for r in after]
        grow = max(r[col] for r in last) - max(r[col] for r in first)
        figures.append(f"{what}: {min(vals):g}-{max(vals):g}, last third's max - first third's "
                       f"{grow:+g}")
        if grow > tol:
            failures.append(f"{what} grew by {grow:g} from the first third to the last "
                            f"(tolerance {tol})")

    cpu_first = sum(r["cpu_s_per_min"] for r in first) / len(first)
    cpu_last = sum(r["cpu_s_per_min"] for r in last) / len(last)
    cpu_all = sum(r["cpu_s_per_min"] for r in after) / len(after)
    figures.append(f"cpu: {cpu_all:.3f} s per minute on average; first third {cpu_first:.3f}, "
                   f"last third {cpu_last:.3f}")
    if cpu_last > CPU_RATIO * cpu_first + CPU_SLACK:
        failures.append(f"cpu rose from {cpu_first:.3f} to {cpu_last:.3f} s per minute "
                        f"(allowed {CPU_RATIO} x first third + {CPU_SLACK})")
    return figures, failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data")
    ap.add_argument("--warmup", type=float, default=30)
    a = ap.parse_args()
    figures, failures = check(read(a.data), a.warmup)
    for f in figures:
        print(f)
    for f in failures:
        print("FAIL: " + f)
    if failures:
        sys.exit(1)
    print("soak checks passed")


if __name__ == "__main__":
    main()
