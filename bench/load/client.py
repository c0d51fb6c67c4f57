#!/usr/bin/env python3
"""The load runs' own client, for what wrk cannot do: log players in, take a sample
state reply, time single saved actions, and keep logins running back to back.

Every subcommand prints its figures as one line of key=value pairs.
"""
import argparse
import http.client
import json
import os
import statistics
import sys
import threading
import time
from urllib.parse import urlparse


class Client:
    """One keep-alive connection, reopened (and counted) when the server has closed it.
    With source, it connects from that loopback address (any of 127.0.0.0/8): the
    server limits new accounts and failed logins per address, so simulated players that
    register come each from an address of their own, as real ones do."""

    def __init__(self, url, token="", source=None):
        u = urlparse(url)
        self.host, self.port = u.hostname, u.port
        self.token = token
        self.source = (source, 0) if source else None
        self.conn = None
        self.reconnects = 0

    def call(self, method, path, body=None):
        """Returns (status, parsed JSON or raw text, seconds taken)."""
        headers = {}
        if self.token:
            headers["Authorization"] = "Bearer " + self.token
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        for attempt in (0, 1):
            if self.conn is None:
                self.conn = http.client.HTTPConnection(self.host, self.port, timeout=30,
                                                       source_address=self.source)
            try:
                t0 = time.perf_counter()
                self.conn.request(method, path, data, headers)
                r = self.conn.getresponse()
                raw = r.read()
                took = time.perf_counter() - t0
                break
            except (ConnectionError, http.client.HTTPException):
                self.conn.close()
                self.conn = None
                if attempt:
                    raise
                self.reconnects += 1
        self.raw = raw
        try:
            reply = json.loads(raw)
        except ValueError:
            reply = raw.decode(errors="replace")
        return r.status, reply, took

    def action(self, name, **fields):
        return self.call("POST", "/api/action", dict(action=name, **fields))


def error_text(reply):
    return reply.get("error", "") if isinstance(reply, dict) else str(reply)[:80]


def source_address(i):
    """The i-th loopback address of the simulated players, 127.1.0.1 onwards."""
    return f"127.1.{i // 250 % 250}.{i % 250 + 1}"


_sources = iter(range(1 << 30))


def login(url, name, password, code=""):
    """Logs in (or registers) one player, from an address of its own; returns (client
    with its token, seconds)."""
    c = Client(url, source=source_address(next(_sources)))
    status, reply, took = c.call("POST", "/api/login", {"name": name, "password": password, "code": code})
    if status != 200:
        sys.exit(f"login of {name} refused: {status} {error_text(reply)}")
    c.token = reply["token"]
    return c, took


def names(prefix, count):
    return [f"{prefix}{i:02d}" for i in range(count)]


def ms(seconds):
    return f"{seconds * 1e3:.3f}"


def percentile(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(len(v) * p / 100))] if v else 0.0


def write_tokens(path, clients):
    with open(path, "w") as f:
        for name, c in clients:
            f.write(f"{name} {c.token}\n")


def cmd_login(a):
    clients = [(n, login(a.url, n, a.password, a.code)[0]) for n in names(a.prefix, a.players)]
    # One poll each, so that every player is online for the others' snapshots.
    for _, c in clients:
        c.call("GET", "/api/state")
    write_tokens(a.tokens, clients)
    print(f"players={len(clients)}")


def cmd_sample(a):
    with open(a.tokens) as f:
        token = f.readline().split()[1]
    c = Client(a.url, token)
    status, _, _ = c.call("GET", "/api/state")
    body = c.raw
    with open(a.out, "wb") as f:
        f.write(body)
    print(f"status={status} bytes={len(body)}")


def cmd_baseline(a):
    """Logs the load players in on a server fresh from start, then times saved actions
    sent one at a time by a lone client: each waits for a save of its own, which is the
    cost of one save of the whole world per action. The first login's save is the
    first one after start, with nothing cached yet; it is shown for reference."""
    clients, logins = [], []
    for n in names(a.prefix, a.players):
        c, took = login(a.url, n, a.password)
        clients.append((n, c))
        logins.append(took)
    write_tokens(a.tokens, clients)
    c = clients[0][1]
    lone = []
    for i in range(a.actions):
        status, reply, took = c.action("pvp", value=bool(i % 2))
        if status != 200:
            sys.exit(f"pvp refused: {status} {error_text(reply)}")
        lone.append(took)
    for _, c in clients:
        c.call("GET", "/api/state")
    print(f"lone_action_ms={ms(statistics.median(lone))} lone_action_max_ms={ms(max(lone))} "
          f"first_login_ms={ms(logins[0])} later_login_ms={ms(statistics.median(logins[1:]))}")


def cmd_logout(a):
    """Sends "logout" for the players of a tokens file from line --skip on: they go
    off-line at once and leave room under the online limit."""
    with open(a.tokens) as f:
        lines = f.read().split("\n")[a.skip:]
    for line in filter(None, lines):
        status, reply, _ = Client(a.url, line.split()[1]).action("logout")
        if status != 200:
            sys.exit(f"logout refused: {status} {error_text(reply)}")
    print(f"logged_out={len(list(filter(None, lines)))}")


def cmd_logins(a):
    """Logins back to back for a time: new registrations and logins of existing accounts
    in turn (filler accounts of a generated world, or else the account registered just
    before). Each login is followed by "logout", so the online count stays below the
    limit however many accounts pass through."""
    stop = time.monotonic() + a.seconds
    lock = threading.Lock()
    took_all, refused = [], {}
    run = os.urandom(3).hex()

    def worker(w):
        c, i = Client(a.url), 0
        while time.monotonic() < stop:
            if i % 2 == 0:
                body = {"name": f"n{run}w{w}x{i}", "password": a.password, "code": a.code}
            elif a.existing:
                body = {"name": f"filler{(w * 7919 + i) % a.existing:05d}", "password": a.password}
            else:  # the account registered just before
                body = {"name": f"n{run}w{w}x{i - 1}", "password": a.password}
            c.token = ""
            if i % 2 == 0:  # a new account: from an address that has created none
                c = Client(a.url, source=source_address(next(_sources)))
            status, reply, took = c.call("POST", "/api/login", body)
            if status == 200:
                c.token = reply["token"]
                s2, r2, _ = c.action("logout")
                if s2 != 200:
                    status, reply = s2, r2
            with lock:
                took_all.append(took)
                if status != 200:
                    key = f"{status} {error_text(reply)}"
                    refused[key] = refused.get(key, 0) + 1
            i += 1

    threads = [threading.Thread(target=worker, args=(w,)) for w in range(a.clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    bad = ";".join(f"{k}*{n}" for k, n in refused.items()).replace(" ", "_") or "none"
    print(f"logins={len(took_all)} rate={len(took_all) / a.seconds:.1f} p50_ms={ms(percentile(took_all, 50))} "
          f"p99_ms={ms(percentile(took_all, 99))} refused={sum(refused.values())} texts={bad}")


def cmd_timed_logins(a):
    """Logs one account in, with its right password, from one address (a fresh
    connection each time), every --every seconds, --count times: the real player while
    someone else guesses."""
    took_all, statuses = [], {}
    for i in range(a.count):
        if i:
            time.sleep(a.every)
        c = Client(a.url, source=a.source)
        status, reply, took = c.call("POST", "/api/login", {"name": a.name, "password": a.password})
        took_all.append(took)
        key = str(status) if status == 200 else f"{status}:{error_text(reply)}".replace(" ", "_")
        statuses[key] = statuses.get(key, 0) + 1
    print(f"logins={len(took_all)} p50_ms={ms(percentile(took_all, 50))} max_ms={ms(max(took_all))} "
          f"statuses={';'.join(f'{k}*{n}' for k, n in statuses.items())}")


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)

    def common(p):
        p.add_argument("url")
        p.add_argument("--password", required=True)
        p.add_argument("--prefix", default="load")
        p.add_argument("--players", type=int, default=20)
        p.add_argument("--tokens")

    p = sub.add_parser("login", help="log in or register the load players, write their tokens")
    common(p)
    p.add_argument("--code", default="")
    p.set_defaults(fn=cmd_login)

    p = sub.add_parser("sample", help="write one state reply to a file")
    p.add_argument("url")
    p.add_argument("--tokens", required=True)
    p.add_argument("--out", required=True)
    p.set_defaults(fn=cmd_sample)

    p = sub.add_parser("baseline", help="log the players in, time saved actions sent one at a time")
    common(p)
    p.add_argument("--actions", type=int, default=15)
    p.set_defaults(fn=cmd_baseline)

    p = sub.add_parser("logout", help="log out the players of a tokens file from a line on")
    p.add_argument("url")
    p.add_argument("--tokens", required=True)
    p.add_argument("--skip", type=int, default=0)
    p.set_defaults(fn=cmd_logout)

    p = sub.add_parser("logins", help="logins back to back for a time")
    common(p)
    p.add_argument("--code", required=True)
    p.add_argument("--seconds", type=float, default=10)
    p.add_argument("--clients", type=int, default=1)
    p.add_argument("--existing", type=int, default=0, help="filler accounts to log in (0: none)")
    p.set_defaults(fn=cmd_logins)

    p = sub.add_parser("timed-logins", help="one account's logins from one address, timed")
    p.add_argument("url")
    p.add_argument("--name", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--source", default="127.0.0.2")
    p.add_argument("--count", type=int, default=5)
    p.add_argument("--every", type=float, default=2)
    p.set_defaults(fn=cmd_timed_logins)

    a = ap.parse_args()
    a.fn(a)


if __name__ == "__main__":
    main()
