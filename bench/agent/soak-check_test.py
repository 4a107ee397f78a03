#!/usr/bin/env python3
"""The soak's trend checks: a flat, noisy series passes; a creeping one fails on what creeps."""
import os
import random
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "soak-check.py")
HEADER = "# t_s rss_kib pinned_kib total_kib fds proc_fds threads cpu_s_per_min\n"


def series(seconds=3600, mem_per_h=0.0, fds_per_h=0.0, threads_at=None, cpu_per_h=0.0,
           trimmed_at=None, spike_at=None):
    """Soak data text: 10-s samples of a steady agent with sampling noise, plus the drifts;
    trimmed_at: the heap handed 700 KiB back then, refilled over the next 20 s; spike_at: one
    sample 800 KiB higher."""
    rnd = random.Random(7)
    lines = ["# t_s rss_kib pinned_kib total_kib fds proc_fds threads cpu_s_per_min"]
    for t in range(10, seconds + 1, 10):
        h = t / 3600
        rss = 8200 + rnd.randint(-150, 150) + mem_per_h * h
        if trimmed_at is not None and trimmed_at <= t < trimmed_at + 20:
            rss -= 700
        if t == spike_at:
            rss += 800  # one sample of a burst, as at the soak's end
        pinned = 780 + rnd.randint(-40, 40)
        proc_fds = 210 + rnd.randint(-30, 30)  # kept /proc files follow the host's processes
        fds = proc_fds + 12 + rnd.randint(-2, 2) + int(fds_per_h * h)
        threads = 25 + (3 if threads_at is not None and t >= threads_at else 0)
        cpu = 0.7 + rnd.uniform(-0.1, 0.1) + cpu_per_h * h
        lines.append(
            f"{t} {rss:.0f} {pinned} {rss + pinned:.0f} {fds} {proc_fds} {threads} {cpu:.3f}")
    return "\n".join(lines) + "\n"


def run(text, warmup=300):
    with tempfile.NamedTemporaryFile("w", suffix=".dat", delete=False) as f:
        f.write(text)
    try:
        return subprocess.run([sys.executable, CHECK, f.name, "--warmup", str(warmup)],
                              capture_output=True, text=True)
    finally:
        os.unlink(f.name)


class SoakCheck(unittest.TestCase):
    def test_series(self):
        cases = [
            # name, data, warm-up, expected failure text (None: passes)
            ("flat hour", series(), 300, None),
            ("flat two minutes", series(120), 30, None),
            ("two minutes with the heap trimmed early in the window", series(120, trimmed_at=30), 30, None),
            ("two minutes ending in one spike", series(120, spike_at=120), 30, None),
            ("an hour with the heap trimmed early", series(trimmed_at=310, mem_per_h=1024), 300, "memory"),
            ("memory creeping 1 MiB an hour", series(mem_per_h=1024), 300, "memory"),
            ("memory creeping within two minutes", series(120, mem_per_h=40000), 30, "memory"),
            ("a descriptor lost every 5 minutes", series(fds_per_h=12), 300, "descriptors other than /proc"),
            ("threads piling up", series(threads_at=3000), 300, "threads"),
            ("cpu doubling", series(cpu_per_h=1.0), 300, "cpu rose"),
            ("too short after warm-up", series(60), 30, "samples after"),
        ]
        for name, data, warmup, failure in cases:
            with self.subTest(name):
                r = run(data, warmup)
                if failure is None:
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                    self.assertIn("soak checks passed", r.stdout)
                else:
                    self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                    fails = [l for l in r.stdout.splitlines() if l.startswith("FAIL: ")]
                    self.assertTrue(any(failure in l for l in fails), r.stdout)

    def test_bad_data_is_refused(self):
        for name, text, want in [
            ("no header", "10 1 2 3 4 5 6 7\n", "no header"),
            ("short row", HEADER + "10 1 2\n", "columns"),
            ("not a number", HEADER + "10 1 2 x 4 5 6 7\n", "not a number"),
        ]:
            with self.subTest(name):
                r = run(text)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(want, r.stderr)


if __name__ == "__main__":
    unittest.main()
