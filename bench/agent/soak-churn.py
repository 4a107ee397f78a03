#!/usr/bin/env python3
"""Host churn for the soak: short-lived processes and loopback TCP connections, steadily.

    soak-churn.py [--procs-per-sec N] [--conns-per-sec N] [--max-life SECONDS]

Every tenth of a second it starts a share of the processes (each a `sleep` of a random life
up to --max-life) and opens a share of the connections to its own listener on 127.0.0.1,
each kept for a random life too; half are closed with a reset, half normally (which leaves
TIME_WAIT rows, as real hosts have). It runs until it is stopped (SIGTERM or SIGINT) and then
ends its children and connections.
"""
import argparse
import heapq
import random
import signal
import socket
import struct
import subprocess
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--procs-per-sec", type=float, default=20)
    ap.add_argument("--conns-per-sec", type=float, default=100)
    ap.add_argument("--max-life", type=float, default=5)
    a = ap.parse_args()

    stop = False

    def on_stop(*_):
        nonlocal stop
        stop = True

    signal.signal(signal.SIGTERM, on_stop)
    signal.signal(signal.SIGINT, on_stop)

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1024)
    addr = listener.getsockname()

    procs = []  # running children
    conns = []  # heap of (close time, sequence, client, server)
    seq = 0
    step = 0.1
    owed_procs = owed_conns = 0.0
    next_step = time.monotonic()
    while not stop:
        now = time.monotonic()
        owed_procs += a.procs_per_sec * step
        owed_conns += a.conns_per_sec * step
        while owed_procs >= 1:
            owed_procs -= 1
            life = "%.2f" % random.uniform(0.1, a.max_life)
            procs.append(subprocess.Popen(["sleep", life]))
        procs = [p for p in procs if p.poll() is None]
        while owed_conns >= 1:
            owed_conns -= 1
            client = socket.create_connection(addr)
            server, _ = listener.accept()
            seq += 1
            heapq.heappush(conns, (now + random.uniform(0.1, a.max_life), seq, client, server))
        while conns and conns[0][0] <= now:
            _, n, client, server = heapq.heappop(conns)
            if n % 2:
                # A reset: no TIME_WAIT row is left behind.
                client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            client.close()
            server.close()
        next_step += step
        time.sleep(max(0.0, next_step - time.monotonic()))

    for p in procs:
        p.terminate()
    for p in procs:
        p.wait()
    for _, _, client, server in conns:
        client.close()
        server.close()


if __name__ == "__main__":
    main()
