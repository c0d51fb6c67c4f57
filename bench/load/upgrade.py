#!/usr/bin/env python3
"""Players through a binary upgrade: what upgrade.sh drives and reads.

  play URL --password P --out FILE --ready FILE
      20 load players log in, then each, every 100 ms, polls GET /api/state and moves
      0.75 units along x, back and forth, on a keep-alive connection of its own, until
      SIGTERM. Every request is written to FILE: start (epoch seconds), latency, kind,
      and the status or the error (refused, reset, closed, timeout, other).
  report FILE --from T0 --to T1
      One line of key=value figures: the longest latency of the requests under way at
      any time from T0 (SIGUSR2 sent) to T1 (hand-over logged), the p50 of the others,
      and the counts of errors and statuses.

The connection is kept alive as a browser keeps it: a request on a reused connection
that the server closed before any byte of a reply is sent once more on a fresh one
(the server closes its idle keep-alive connections when it pauses), and such retries
are counted. Any other failure is the request's result.
"""
import argparse
import http.client
import json
import os
import signal
import socket
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

from client import Client, error_text, ms, names, percentile, source_address

PERIOD = 0.1  # seconds between a player's rounds
STEP = 0.75  # units along x per move, at most
TIMEOUT = 60  # seconds a request may wait, longer than any upgrade's pause


class Player(Client):
    def __init__(self, url, token, source):
        super().__init__(url, token)
        self.source = source
        self.retries = 0

    def timed(self, method, path, body=None):
        """(start, seconds, status or error name, parsed reply or None)."""
        headers = {"Authorization": "Bearer " + self.token}
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        start = time.time()
        t0 = time.perf_counter()
        while True:
            reused = self.conn is not None
            if self.conn is None:
                self.conn = http.client.HTTPConnection(self.host, self.port, timeout=TIMEOUT,
                                                       source_address=self.source)
            try:
                self.conn.request(method, path, data, headers)
                r = self.conn.getresponse()
                raw = r.read()
                result = r.status
                break
            except (http.client.RemoteDisconnected, BrokenPipeError, ConnectionResetError) as e:
                # RemoteDisconnected: closed with no status line; a reset or a broken pipe
                # while sending or waiting for the status line: no reply byte either.
                self.conn.close()
                self.conn = None
                if reused:
                    self.retries += 1
                    continue
                raw, result = b"", "closed" if isinstance(e, http.client.RemoteDisconnected) else "reset"
                break
            except ConnectionRefusedError:
                raw, result = b"", "refused"
            except (socket.timeout, TimeoutError):
                raw, result = b"", "timeout"
            except (OSError, http.client.HTTPException) as e:
                raw, result = b"", "other:" + type(e).__name__
            self.conn.close()
            self.conn = None
            break
        took = time.perf_counter() - t0
        try:
            reply = json.loads(raw) if raw else None
        except ValueError:
            reply = None
        return start, took, result, reply


def log_in(url, i, password):
    """Player i logs in from an address of its own, again after each 503 (the password
    digests' queue full); returns its client."""
    name = names("load", i + 1)[i]
    c = Client(url, source=source_address(i))
    for _ in range(120):
        status, reply, _ = c.call("POST", "/api/login", {"name": name, "password": password})
        if status == 200:
            c.token = reply["token"]
            return c
        if status != 503:
            break
        time.sleep(1)
    print(f"login of {name} refused: {status} {error_text(reply)}", file=sys.stderr)
    os._exit(1)


def cmd_play(a):
    # Several at a time: in world mode each login saves the whole world, and logins that
    # wait together share one save.
    with ThreadPoolExecutor(4) as pool:
        clients = list(pool.map(lambda i: log_in(a.url, i, a.password), range(a.players)))
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    records = [[] for _ in clients]

    def play(i, c):
        p = Player(a.url, c.token, c.source)
        start, took, status, reply = p.timed("GET", "/api/state")
        if status != 200:
            print(f"first state of load{i:02d}: {status} {error_text(reply)}", file=sys.stderr)
            os._exit(1)
        me = reply.get("player", {})
        x0, z = float(me.get("x", 125)), float(me.get("z", 125))
        x, step = x0, STEP
        ready.wait()
        next_round = time.monotonic()
        while not stop.is_set():
            records[i].append((start, took, "state", status))
            if abs(x + step - x0) > 3:  # back and forth within 3 units of the start
                step = -step
            nx = x + step
            start, took, status, reply = p.timed("POST", "/api/action", {"action": "move", "x": nx, "z": z, "yaw": 0})
            records[i].append((start, took, "move", status))
            if status == 200:
                x = nx
            next_round += PERIOD
            now = time.monotonic()
            if next_round > now:
                stop.wait(next_round - now)
            else:  # late (a pause): the next round now, and none to catch up
                next_round = now
            if stop.is_set():
                break
            start, took, status, reply = p.timed("GET", "/api/state")
        records[i].append(("retries", p.retries))

    ready = threading.Event()
    threads = [threading.Thread(target=play, args=(i, c)) for i, c in enumerate(clients)]
    for t in threads:
        t.start()
    ready.set()
    with open(a.ready, "w") as f:
        f.write(f"{len(clients)}\n")
    while not stop.is_set():
        stop.wait(0.5)
    for t in threads:
        t.join()
    retries = 0
    with open(a.out, "w") as f:
        for rs in records:
            for r in rs:
                if r[0] == "retries":
                    retries += r[1]
                else:
                    f.write(f"{r[0]:.6f} {r[1]:.6f} {r[2]} {r[3]}\n")
        f.write(f"# retries {retries}\n")


def cmd_report(a):
    rows, retries = [], 0
    with open(a.file) as f:
        for line in f:
            part = line.split()
            if part[0] == "#":
                retries = int(part[2])
            else:
                rows.append((float(part[0]), float(part[1]), part[2], part[3]))
    inside = [r for r in rows if r[0] <= a.to and r[0] + r[1] >= a.since]
    outside = [r[1] for r in rows if not (r[0] <= a.to and r[0] + r[1] >= a.since)]
    results = [r[3] for r in rows]

    def counted(test):
        return sum(1 for s in results if test(s))

    longest = max(inside, key=lambda r: r[1]) if inside else (0, 0, "-", "-")
    late = sum(1 for r in rows if r[1] > 1)
    print(f"requests={len(rows)} in_window={len(inside)} longest_ms={ms(longest[1])} "
          f"longest_kind={longest[2]} longest_from_signal_ms={ms(longest[0] - a.since)} "
          f"over_1s={late} p50_outside_ms={ms(percentile(outside, 50))} "
          f"p99_outside_ms={ms(percentile(outside, 99))} "
          f"refused={counted(lambda s: s == 'refused')} s401={counted(lambda s: s == '401')} "
          f"s5xx={counted(lambda s: s.startswith('5'))} "
          f"other_status={counted(lambda s: s.isdigit() and s not in ('200', '401') and not s.startswith('5'))} "
          f"errors={counted(lambda s: not s.isdigit() and s != 'refused')} retries={retries}")


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("play", help="20 players poll and move until SIGTERM")
    p.add_argument("url")
    p.add_argument("--password", required=True)
    p.add_argument("--players", type=int, default=20)
    p.add_argument("--out", required=True)
    p.add_argument("--ready", required=True, help="written once every player has logged in")
    p.set_defaults(fn=cmd_play)
    p = sub.add_parser("report", help="figures of a play run around an upgrade window")
    p.add_argument("file")
    p.add_argument("--from", dest="since", type=float, required=True)
    p.add_argument("--to", type=float, required=True)
    p.set_defaults(fn=cmd_report)
    a = ap.parse_args()
    a.fn(a)


if __name__ == "__main__":
    main()
