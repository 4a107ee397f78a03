#!/usr/bin/env python3
"""scripts/demo in a terminal: Ctrl+C on the terminal stops it, and what the agent and the dev
sink write while they stop still reaches the screen. And the sink's part in it: an interrupt
ignored by whoever started it stays ignored.

The demo runs on a pseudo-terminal, in a foreground process group of its own (as a shell's job
control starts it), so that the interrupt character reaches every process of the demo at once,
as a person's Ctrl+C does. PX_DEMO_BIN_DIR names the build tree whose programs it runs;
PX_NETGUARD_LIB, when set, is preloaded into them to refuse and report any traffic outside
loopback.
"""

import os
import pty
import re
import select
import socket
import signal
import subprocess
import tempfile
import sys
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEMO = os.path.join(ROOT, "scripts", "demo")
INTERRUPT = b"\x03"  # the terminal's default interrupt character (VINTR)


def guarded_env(test):
    """The environment for the programs under test, with the loopback guard when there is one;
    the test fails at its end on any connection the guard refused."""
    env = dict(os.environ)
    guard = env.get("PX_NETGUARD_LIB")
    if not guard:
        return env
    log = tempfile.NamedTemporaryFile(prefix="px-netguard-", suffix=".log", delete=False)
    log.close()
    test.addCleanup(os.unlink, log.name)

    def check():
        with open(log.name) as f:
            test.assertEqual(f.read(), "", "traffic outside loopback")

    test.addCleanup(check)
    env["LD_PRELOAD"] = ":".join(filter(None, [guard, env.get("LD_PRELOAD")]))
    env["NETGUARD_LOG_PATH"] = log.name
    # A sanitized program would refuse to start with a library loaded ahead of its runtime.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"),
                                                 "verify_asan_link_order=0"]))
    return env


class Terminal:
    """A pseudo-terminal with a job running in its foreground process group."""

    def __init__(self, argv, env):
        pid, self.master = pty.fork()
        if pid == 0:  # the session leader on the new terminal, in the role of the shell
            try:
                job = os.fork()
                if job == 0:
                    os.setpgid(0, 0)
                    os.execve(argv[0], argv, env)
                os.setpgid(job, job)
                signal.signal(signal.SIGTTOU, signal.SIG_IGN)
                os.tcsetpgrp(0, job)
                _, status = os.waitpid(job, 0)
                os._exit(os.waitstatus_to_exitcode(status) & 0xFF)
            except BaseException as e:  # never return into the test's code in the child
                os.write(2, f"terminal: {e}\n".encode())
                os._exit(127)
        self.pid = pid
        self.output = b""
        self.closed = False

    def read_until(self, pattern, timeout):
        """Reads the screen until pattern (bytes, a regex) shows, or timeout; the match or None."""
        deadline = time.monotonic() + timeout
        while True:
            m = re.search(pattern, self.output)
            if m or self.closed:
                return m
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.master], [], [], left)
            if not ready:
                continue
            try:
                data = os.read(self.master, 65536)
            except OSError:  # EIO: every writer of the terminal has ended
                data = b""
            if not data:
                self.closed = True
            self.output += data

    def type(self, data):
        os.write(self.master, data)

    def wait(self, timeout):
        """The job's exit code once it has ended and the screen is closed; None on time-out."""
        self.read_until(rb"(?!x)x", timeout)  # a pattern that never matches: read to the end
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return os.waitstatus_to_exitcode(status)
            time.sleep(0.05)
        return None

    def kill(self):
        try:
            os.killpg(os.getpgid(self.pid), signal.SIGKILL)
        except OSError:
            pass


class DemoInterruptTest(unittest.TestCase):
    def setUp(self):
        self.bin_dir = os.environ.get("PX_DEMO_BIN_DIR")
        if not self.bin_dir:
            self.skipTest("PX_DEMO_BIN_DIR names no build tree")

    def test_ctrl_c_shows_the_agents_stop_line_and_the_shutdown_event(self):
        env = dict(guarded_env(self), TERM="dumb", PX_DEMO_BIN_DIR=self.bin_dir)
        term = Terminal(["/bin/bash", DEMO], env)
        try:
            # The startup event comes after the agent's signal handling has begun, so an
            # interrupt from then on is the agent's to handle.
            started = term.read_until(rb'"type":"Agent Startup"', 60)
            self.assertIsNotNone(started, term.output.decode(errors="replace"))
            term.type(INTERRUPT)
            code = term.wait(30)
        finally:
            term.kill()
        screen = term.output.decode(errors="replace")
        self.assertEqual(code, 0, screen)
        # The agent's last line, and the sink's report of the event it sent while stopping,
        # each through its prefixer.
        self.assertRegex(screen, r"\[agent\] .*px-hoststat version \S+ exiting on interrupt "
                                 r"\[event:sent\] \[extra:clean\]")
        self.assertRegex(screen, r'\[devsink\] api event POST /api/v2/events -> 200 .*'
                                 r'"type":"Agent Shutdown"')
        # The sink outlives the agent: it stops after the agent's last request.
        self.assertIn("[devsink] px-devsink stopped", screen)
        self.assertLess(screen.index("Agent Shutdown"), screen.index("px-devsink stopped"))

    def test_an_agent_that_fails_to_start_fails_the_demo(self):
        env = dict(guarded_env(self), PX_DEMO_BIN_DIR=self.bin_dir, PX_ROBUST_RATE="abc")
        done = subprocess.run(["/bin/bash", DEMO], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        out = done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace")
        self.assertNotEqual(done.returncode, 0, out)
        self.assertIn('invalid value "abc" for robust-rate', out)
        self.assertIn("[devsink] px-devsink stopped", out)


class DevSinkTest(unittest.TestCase):
    def setUp(self):
        bin_dir = os.environ.get("PX_DEMO_BIN_DIR")
        if not bin_dir:
            self.skipTest("PX_DEMO_BIN_DIR names no build tree")
        self.sink = os.path.join(bin_dir, "tools", "px-devsink", "px-devsink")

    def start(self, interrupt=signal.SIG_DFL, *flags):
        proc = subprocess.Popen(
            [self.sink, "--token", "t", "--api-listen", "127.0.0.1:0",
             "--udp-listen", "127.0.0.1:0", *flags],
            env=guarded_env(self), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            preexec_fn=lambda: signal.signal(signal.SIGINT, interrupt))
        self.addCleanup(proc.kill)
        self.addCleanup(proc.stdout.close)
        ready = proc.stdout.readline()
        self.assertIn(b"px-devsink ready", ready)
        self.udp_port = int(re.search(rb" udp 127\.0\.0\.1:(\d+)", ready).group(1))
        return proc

    def test_help_prints_the_usage_and_exits_0(self):
        done = subprocess.run([self.sink, "--help"], capture_output=True, timeout=10)
        self.assertEqual(done.returncode, 0)
        self.assertTrue(done.stdout.startswith(b"usage: px-devsink [options]"), done.stdout)
        self.assertIn(b"--match REGEX", done.stdout)
        self.assertEqual(done.stderr, b"")

    def test_match_prints_only_the_points_it_names(self):
        proc = self.start(signal.SIG_DFL, "--match", r"^os\.mem\.")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            udp.sendto(b"42 os.cpu.util_pml 532.5 g\n42 os.mem.bytes_free 1024 g\n"
                       b"42 xos.mem.bytes_free 1 g", ("127.0.0.1", self.udp_port))
            udp.sendto(b"42 os.mem.bytes_used 7 g", ("127.0.0.1", self.udp_port))
        lines = []
        while not any(b"os.mem.bytes_used=7" in l for l in lines):
            line = proc.stdout.readline()
            self.assertTrue(line, b"".join(lines))
            lines.append(line)
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=10), 0)
        points = [l.decode().strip() for l in lines if l.startswith(b"point ")]
        self.assertEqual(points, [
            "point udp/text host=42 ts=0 os.mem.bytes_free=1024 type=g",
            "point udp/text host=42 ts=0 os.mem.bytes_used=7 type=g",
        ])

    def test_a_bad_match_is_refused(self):
        done = subprocess.run([self.sink, "--token", "t", "--match", "os.(mem"],
                              capture_output=True, timeout=10)
        self.assertEqual(done.returncode, 2)
        self.assertIn(b"px-devsink: bad --match os.(mem", done.stderr)

    def test_interrupt_stops_it_unless_it_was_started_ignoring_it(self):
        for interrupt, stops in [(signal.SIG_DFL, True), (signal.SIG_IGN, False)]:
            with self.subTest(interrupt=interrupt):
                proc = self.start(interrupt)
                proc.send_signal(signal.SIGINT)
                try:
                    code = proc.wait(timeout=2 if not stops else 10)
                except subprocess.TimeoutExpired:
                    code = None
                if stops:
                    self.assertEqual(code, 0)
                else:
                    self.assertIsNone(code, "the sink ended on an interrupt it was to ignore")
                    proc.send_signal(signal.SIGTERM)
                    self.assertEqual(proc.wait(timeout=10), 0)
                self.assertIn(b"px-devsink stopped", proc.stdout.read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
