#!/usr/bin/env python3
"""Load figures of the state stream against polling, on a running server.

    stream.py URL METRICS_URL PID INVITE cost   [SECONDS]
    stream.py URL METRICS_URL PID INVITE idle   [SOCKETS] [SECONDS]
    stream.py URL METRICS_URL PID INVITE slow   [SECONDS]

cost: the server's CPU time per online player-second and the bytes each player receives
per second, 20 players streaming against 20 polling at 4 Hz, in alternating rounds of
the same run, in two scenes: standing idle at the spawn point, and all walking (a move
every 250 ms each, in both kinds of run). Also the creature
tick's duration under the lock with the 20 streams open.

idle: SOCKETS upgraded sockets that never send a first message, opened at once while 20
players poll: the poll latency and tick lateness meanwhile, and that the server closes
them all after its first-message limit.

slow: one stream that never reads while 19 others stream and walk: the server's memory
over time, the creature tick's lateness, and the gaps between the others' snapshots.

Only the standard library: the WebSocket client is the few lines it takes.
"""
import asyncio
import base64
import json
import math
import os
import random
import statistics
import struct
import sys
import time
import urllib.request

URL, METRICS, PID, INVITE = sys.argv[1:5]
HOST, PORT = URL.split("//")[1].split(":")
PORT = int(PORT)
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds():
    """The server's CPU time so far, to the nanosecond: the sum over its threads' schedstat
    (the clock ticks of /proc/PID/stat are too coarse for runs of a few seconds)."""
    total = 0
    for task in os.listdir(f"/proc/{PID}/task"):
        try:
            with open(f"/proc/{PID}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total / 1e9


def rss_kib():
    with open(f"/proc/{PID}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def scrape():
    with urllib.request.urlopen(METRICS + "/metrics") as r:
        return r.read().decode()


def histogram(text, name):
    """count, sum and the buckets (upper bound, cumulative count) of a histogram."""
    buckets, count, total = [], 0, 0.0
    for line in text.splitlines():
        if line.startswith(name + "_bucket"):
            le = line.split('le="')[1].split('"')[0]
            buckets.append((float("inf") if le == "+Inf" else float(le), float(line.split()[-1])))
        elif line.startswith(name + "_count"):
            count = float(line.split()[-1])
        elif line.startswith(name + "_sum"):
            total = float(line.split()[-1])
    return count, total, buckets


def over(before, after, name, bound):
    """Observations of the histogram between two scrapes above bound (a bucket edge)."""
    c0, _, b0 = histogram(before, name)
    c1, _, b1 = histogram(after, name)
    under0 = next(v for le, v in b0 if le >= bound)
    under1 = next(v for le, v in b1 if le >= bound)
    return (c1 - c0) - (under1 - under0), c1 - c0


def mean_of(before, after, name):
    c0, s0, _ = histogram(before, name)
    c1, s1, _ = histogram(after, name)
    return (s1 - s0) / (c1 - c0) if c1 > c0 else 0.0


async def http(method, path, body=None, token=None, source=None):
    """One request; source: the address a trusted proxy says it came from."""
    reader, writer = await asyncio.open_connection(HOST, PORT)
    data = json.dumps(body).encode() if body is not None else b""
    head = f"{method} {path} HTTP/1.1\r\nHost: {HOST}:{PORT}\r\nConnection: close\r\n"
    if source:
        head += f"X-Forwarded-For: {source}\r\n"
    if token:
        head += f"Authorization: Bearer {token}\r\n"
    if data:
        head += f"Content-Type: application/json\r\nContent-Length: {len(data)}\r\n"
    writer.write(head.encode() + b"\r\n" + data)
    raw = await reader.read()
    writer.close()
    status = int(raw.split(b" ", 2)[1])
    return status, raw.split(b"\r\n\r\n", 1)[1]


class Poller:
    """A keep-alive HTTP connection that polls /api/state."""

    def __init__(self, token):
        self.token, self.bytes, self.polls, self.latencies = token, 0, 0, []

    async def open(self):
        self.reader, self.writer = await asyncio.open_connection(HOST, PORT)

    async def poll(self):
        t = time.perf_counter()
        self.writer.write(f"GET /api/state HTTP/1.1\r\nHost: {HOST}\r\nAuthorization: Bearer {self.token}\r\n\r\n".encode())
        head = await self.reader.readuntil(b"\r\n\r\n")
        length = int(head.lower().split(b"content-length: ")[1].split(b"\r\n")[0])
        await self.reader.readexactly(length)
        self.latencies.append(time.perf_counter() - t)
        self.bytes += len(head) + length
        self.polls += 1

    def close(self):
        self.writer.close()


class Stream:
    """A WebSocket on /api/stream: the upgrade, the token, then snapshots."""

    def __init__(self, token, delta=False, deflate=False):
        self.token, self.bytes, self.snapshots, self.arrivals, self.probes = token, 0, 0, [], 0
        self.opened = time.perf_counter()
        self.delta, self.deflate, self.inflater, self.replies, self.payload = delta, deflate, None, 0, 0
        self.calls, self.heard = 0, 0.0

    async def open(self, send_token=True, rcvbuf=None):
        """rcvbuf: a small receive window, and a reader that stops taking bytes almost at once."""
        if rcvbuf:
            import socket
            sock = socket.socket()
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            sock.setblocking(False)
            await asyncio.get_running_loop().sock_connect(sock, (HOST, PORT))
            self.reader, self.writer = await asyncio.open_connection(sock=sock, limit=rcvbuf)
        else:
            self.reader, self.writer = await asyncio.open_connection(HOST, PORT, limit=1 << 20)
        key = base64.b64encode(os.urandom(16)).decode()
        self.writer.write((f"GET /api/stream HTTP/1.1\r\nHost: {HOST}:{PORT}\r\nConnection: Upgrade\r\n"
                           f"Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: {key}\r\n"
                           + ("Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n"
                              if self.deflate else "") + "\r\n").encode())
        head = await self.reader.readuntil(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 101"):
            raise RuntimeError(head.decode(errors="replace"))
        if self.deflate:
            if b"permessage-deflate" not in head.lower():
                raise RuntimeError("permessage-deflate was not agreed")
            import zlib
            self.inflater = zlib.decompressobj(-15)
        if send_token:
            first = {"token": self.token}
            if self.delta:
                first["delta"] = True
            self.send(json.dumps(first).encode())

    def move(self, x, z):
        """A move over the stream, as the web client sends it while it streams."""
        self.calls += 1
        self.send(json.dumps({"action": "move", "x": x, "z": z, "yaw": round(math.atan2(x - 125, z - 125), 3), "call": self.calls}).encode())

    def send(self, payload, opcode=1):
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([0x80 | opcode])
        head += bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack(">H", n)
        self.writer.write(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    async def frame(self):
        b0, b1 = await self.reader.readexactly(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", await self.reader.readexactly(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", await self.reader.readexactly(8))[0]
        payload = await self.reader.readexactly(n)
        self.bytes += n + (2 if n < 126 else 4 if n < 65536 else 10)
        if b0 & 0x40 and self.inflater:
            payload = self.inflater.decompress(payload + b"\x00\x00\xff\xff")
        if b0 & 0x0F == 1:
            self.payload += len(payload)
        return b0 & 0x0F, payload

    async def prober(self, stop):
        """As the web client does: after 3 s without a message, {"probe":true} over a
        stream of deltas (the answer comes there), GET /api/manifest beside the others."""
        if self.delta:
            while not stop.is_set():
                last = max(self.arrivals[-1] if self.arrivals else self.opened, self.heard)
                wait = last + 3 - time.perf_counter()
                if wait <= 0:
                    self.send(b'{"probe":true}')
                    self.probes += 1
                    self.heard = time.perf_counter()
                    continue
                try:
                    await asyncio.wait_for(stop.wait(), wait)
                except asyncio.TimeoutError:
                    pass
            return
        reader, writer = await asyncio.open_connection(HOST, PORT)
        while not stop.is_set():
            last = self.arrivals[-1] if self.arrivals else self.opened
            wait = last + 3 - time.perf_counter()
            if wait > 0:
                try:
                    await asyncio.wait_for(stop.wait(), wait)
                except asyncio.TimeoutError:
                    pass
                continue
            writer.write(f"GET /api/manifest HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode())
            head = await reader.readuntil(b"\r\n\r\n")
            n = int(head.lower().split(b"content-length: ")[1].split(b"\r\n")[0])
            await reader.readexactly(n)
            self.bytes += len(head) + n
            self.probes += 1
            self.arrivals.append(time.perf_counter())
        writer.close()

    async def run(self):
        """Reads until the stream ends, answering pings."""
        self.opened = time.perf_counter()
        try:
            while True:
                op, payload = await self.frame()
                if op == 1 and (payload.startswith(b'{"call":') or payload.startswith(b'{"probe":')):
                    self.replies += 1
                    self.heard = time.perf_counter()
                elif op == 1:
                    self.snapshots += 1
                    self.arrivals.append(time.perf_counter())
                elif op == 9:
                    self.send(payload, 10)
                elif op == 8:
                    return struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else 1005
        except (asyncio.IncompleteReadError, ConnectionError):
            return 0

    def close(self):
        self.writer.close()


async def players(n, prefix):
    tokens = []
    for i in range(n):
        # Each from an address of its own, as players at home: new accounts are limited per address.
        status, body = await http("POST", "/api/login", {"name": f"{prefix}x{i:02d}", "password": "password1", "code": INVITE},
                                  source=f"10.3.{i // 250}.{i % 250 + 1}")
        if status != 200:
            raise RuntimeError(f"login {prefix}{i}: {status} {body}")
        tokens.append(json.loads(body)["token"])
    return tokens


async def place(tokens, x, z):
    """Walks each player to (x, z) in steps the speed check accepts."""
    for t in tokens:
        status, body = await http("GET", "/api/state", token=t)
        me = json.loads(body)["player"]
        px, pz = me["x"], me["z"]
        while abs(px - x) > 1e-9 or abs(pz - z) > 1e-9:
            d = ((x - px) ** 2 + (z - pz) ** 2) ** 0.5
            k = min(1.0, 0.9 / d)
            px, pz = px + (x - px) * k, pz + (z - pz) * k
            await http("POST", "/api/action", {"action": "move", "x": px, "z": pz, "yaw": 0}, t)
            await asyncio.sleep(0.1)


MOVE_EVERY = float(os.environ.get("VRD_MOVE_EVERY", "0.1"))  # the web client's pace: ten a second


async def walker(token, stop, x0, z0, counted=None, stream=None):
    """A move every MOVE_EVERY seconds, round a small circle: over the stream when
    one is given (its replies come there), else on an HTTP connection of its own, whose
    replies' bytes go to counted[0]."""
    reader, writer = (None, None) if stream else await asyncio.open_connection(HOST, PORT)
    step = 0
    phase = random.random() * 6.283
    while not stop.is_set():
        step += 1
        # Round a circle of radius 2 at 5 units a second: a new position each time, in
        # full precision, as the web client sends them.
        angle = phase + step * 5 * MOVE_EVERY / 2
        # To the hundredth, as the web client rounds its moves.
        x, z = round(x0 + 2 * math.cos(angle), 2), round(z0 + 2 * math.sin(angle), 2)
        if stream:
            stream.move(x, z)
        else:
            body = json.dumps({"action": "move", "x": x, "z": z, "yaw": round(angle % 6.283, 3)}).encode()
            writer.write((f"POST /api/action HTTP/1.1\r\nHost: {HOST}\r\nAuthorization: Bearer {token}\r\n"
                          f"Content-Length: {len(body)}\r\n\r\n").encode() + body)
            head = await reader.readuntil(b"\r\n\r\n")
            n = int(head.lower().split(b"content-length: ")[1].split(b"\r\n")[0])
            await reader.readexactly(n)
            if counted is not None:
                counted[0] += len(head) + n
        try:
            await asyncio.wait_for(stop.wait(), MOVE_EVERY)
        except asyncio.TimeoutError:
            pass
    if writer:
        writer.close()


async def round_of(kind, tokens, seconds, walking, spots):
    """One measured run: the clients connect first (a stream has its first snapshot), then
    the server's CPU is measured over the run alone."""
    stop = asyncio.Event()
    streaming = kind != "poll"
    counted = [0]
    if streaming:
        clients = [Stream(t, delta=kind != "full", deflate=kind == "deflate") for t in tokens]
        for c in clients:
            await c.open()
        tasks = [asyncio.create_task(c.run()) for c in clients]
        while any(c.snapshots == 0 for c in clients):
            await asyncio.sleep(0.01)
        for c in clients:
            c.bytes, c.snapshots, c.arrivals, c.payload, c.replies = 0, 0, [time.perf_counter()], 0, 0
    else:
        clients = [Poller(t) for t in tokens]
        for c in clients:
            await c.open()
    # Moves go over the stream where the client has deltas (the web client's way), else
    # over HTTP; their replies are counted either way.
    walkers = [asyncio.create_task(walker(t, stop, *spots[i], counted, clients[i] if kind in ("delta", "deflate") else None))
               for i, t in enumerate(tokens)] if walking else []
    before_cpu, before = cpu_seconds(), scrape()
    start = time.perf_counter()
    if streaming:
        quiet = asyncio.Event()
        probers = [asyncio.create_task(c.prober(quiet)) for c in clients]
        await asyncio.sleep(seconds)
        quiet.set()
        await asyncio.gather(*probers)
    else:
        async def loop(c):
            end = start + seconds
            while time.perf_counter() < end:
                t = time.perf_counter()
                await c.poll()
                await asyncio.sleep(max(0, 0.25 - (time.perf_counter() - t)))
        await asyncio.gather(*(loop(c) for c in clients))
    elapsed = time.perf_counter() - start
    cpu, after = cpu_seconds() - before_cpu, scrape()
    got = sum(c.bytes for c in clients) + counted[0]
    payload = sum(c.payload for c in clients) if streaming else 0
    msgs = sum(c.snapshots + c.probes if streaming else c.polls for c in clients)
    stop.set()
    await asyncio.gather(*walkers)
    for c in clients:
        c.close()
    if streaming:
        await asyncio.gather(*tasks, return_exceptions=True)
    player_seconds = len(tokens) * elapsed
    tick = mean_of(before, after, "vorandel_creature_tick_duration_seconds")
    return {"cpu_ms": 1000 * cpu / player_seconds, "bytes": got / player_seconds, "msgs": msgs / player_seconds,
            "payload": payload / player_seconds, "tick_us": tick * 1e6}


# VRD_STREAM_KINDS picks some of them (for a profile, say); the ratios need "poll".
KINDS = tuple(os.environ.get("VRD_STREAM_KINDS", "full delta deflate poll").split())
NAMES = {"full": "stream, whole snapshots", "delta": "stream, deltas", "deflate": "stream, deltas + deflate",
         "poll": "polling"}


async def cost(seconds, count=20):
    tokens = await players(count, f"c{count}")
    # Idle: nothing anyone sees changes, so a stream sends nothing. Walking: every
    # snapshot changes at every tick, the most a stream ever sends.
    scenes = [("idle at spawn", False, None), (f"all {count} walking", True, None)]
    if os.environ.get("VRD_STREAM_SCENE") == "walking":
        scenes = scenes[1:]
    print(f"# {count} players, {seconds:.0f} s per run, 3 rounds per scene, the kinds in turn "
          f"(whole snapshots with moves over HTTP; deltas, then deltas with permessage-deflate, with moves over the "
          f"stream; polling with moves over HTTP); a move every {1000 * MOVE_EVERY:.0f} ms each while walking; bytes are "
          f"what the server sent each player (frames and HTTP replies, moves' replies included)")
    summary = []
    for name, walking, area in scenes:
        if area:
            await place(tokens, *area)
        spots = []
        for t in tokens:
            _, body = await http("GET", "/api/state", token=t)
            me = json.loads(body)["player"]
            spots.append((me["x"], me["z"]))
        runs = {k: [] for k in KINDS}
        for r in range(3):
            for kind in (KINDS if r % 2 == 0 else tuple(reversed(KINDS))):
                runs[kind].append(await round_of(kind, tokens, seconds, walking, spots))
        med = {k: {f: statistics.median(x[f] for x in v) for f in v[0]} for k, v in runs.items()}
        p = med.get("poll", {"cpu_ms": 0})
        print(f"{name}:")
        for k in KINDS:
            s = med[k]
            ratio = s["cpu_ms"] / p["cpu_ms"] if p["cpu_ms"] else float("nan")
            extra = f", of which message payload after inflating {s['payload']:.0f}" if k == "deflate" else ""
            print(f"  {NAMES[k]}: CPU per player-second {s['cpu_ms']:.3f} ms ({ratio:.2f}x polling); bytes sent per "
                  f"player-second {s['bytes']:.0f}{extra}; snapshots (or polls) per player-second {s['msgs']:.1f}; "
                  f"creature tick under the lock, mean {s['tick_us']:.0f} us")
        summary.append((name, med))
    return summary


async def idle(sockets, seconds):
    tokens = await players(20, "i")
    pollers = [Poller(t) for t in tokens]
    for p in pollers:
        await p.open()
    rss0, before = rss_kib(), scrape()
    opened, refused = [], 0
    t0 = time.perf_counter()
    deflate = os.environ.get("VRD_STREAM_DEFLATE") == "1"  # each offers permessage-deflate
    for i in range(sockets):
        s = Stream("", deflate=deflate)
        try:
            await s.open(send_token=False)
            opened.append(s)
        except Exception:
            refused += 1
    t_open = time.perf_counter() - t0
    rss_open = rss_kib()
    tasks = [asyncio.create_task(s.run()) for s in opened]

    async def loop(c):
        end = time.perf_counter() + seconds
        while time.perf_counter() < end:
            t = time.perf_counter()
            await c.poll()
            await asyncio.sleep(max(0, 0.25 - (time.perf_counter() - t)))
    await asyncio.gather(*(loop(p) for p in pollers))
    codes = await asyncio.wait_for(asyncio.gather(*tasks), 30)
    after = scrape()
    lat = sorted(x for p in pollers for x in p.latencies)
    late, ticks = over(before, after, "vorandel_creature_tick_lateness_seconds", 0.02)
    closed = sum(1 for c in codes if c == 1008)
    print(f"{len(opened)} idle upgraded sockets{' with permessage-deflate' if deflate else ''} open in {t_open:.2f} s "
          f"({refused} refused); server memory "
          f"{rss0 / 1024:.1f} MiB before, {rss_open / 1024:.1f} MiB with them open, {rss_kib() / 1024:.1f} MiB after; "
          f"closed by the server with 1008 after the first-message limit: {closed}; meanwhile 20 pollers at 4 Hz: "
          f"p50 {1000 * lat[len(lat) // 2]:.1f} ms, p99 {1000 * lat[int(len(lat) * 0.99)]:.1f} ms; "
          f"creature ticks late by more than 20 ms: {late:.0f} of {ticks:.0f}")


async def slow(seconds):
    tokens = await players(20, "s")
    await place(tokens[:1], 125, 128)
    deaf = Stream(tokens[0])
    await deaf.open(rcvbuf=4096)  # never read: its window fills at once
    others = [Stream(t) for t in tokens[1:]]
    for c in others:
        await c.open()
    tasks = [asyncio.create_task(c.run()) for c in others]
    stop = asyncio.Event()
    walkers = [asyncio.create_task(walker(t, stop, 125 + (i % 5), 125 + (i // 5))) for i, t in enumerate(tokens[1:])]
    before = scrape()
    samples = []
    t0 = time.perf_counter()
    while time.perf_counter() - t0 < seconds:
        samples.append((time.perf_counter() - t0, rss_kib()))
        await asyncio.sleep(5)
    after = scrape()
    stop.set()
    await asyncio.gather(*walkers)
    for c in others:
        c.close()
    await asyncio.gather(*tasks, return_exceptions=True)
    # Whatever the window held, then the end if the server closed it.
    try:
        await asyncio.wait_for(deaf.reader.read(), 5)
        deaf_open = False
    except (asyncio.TimeoutError, ConnectionError):
        deaf_open = True
    late, ticks = over(before, after, "vorandel_creature_tick_lateness_seconds", 0.02)
    late10, _ = over(before, after, "vorandel_creature_tick_lateness_seconds", 0.01)
    gaps = sorted(b - a for c in others for a, b in zip(c.arrivals, c.arrivals[1:]))
    rate = sum(c.snapshots for c in others) / (19 * seconds)
    print(f"one stream never read for {seconds:.0f} s while 19 others walked: server memory (MiB) "
          + ", ".join(f"{t:.0f}s {k / 1024:.1f}" for t, k in samples)
          + f"; creature ticks late by more than 10 ms: {late10:.0f}, more than 20 ms: {late:.0f}, of {ticks:.0f}; "
          f"the others' snapshots: {rate:.2f} per second each, gap p50 {1000 * gaps[len(gaps) // 2]:.0f} ms, "
          f"p99 {1000 * gaps[int(len(gaps) * 0.99)]:.0f} ms, max {1000 * gaps[-1]:.0f} ms; "
          f"the silent stream's connection {'still open' if deaf_open else 'closed by the server'} at the end")


def main():
    mode = sys.argv[5]
    if mode == "cost":
        asyncio.run(cost(float(sys.argv[6]) if len(sys.argv) > 6 else 6, int(sys.argv[7]) if len(sys.argv) > 7 else 20))
    elif mode == "idle":
        asyncio.run(idle(int(sys.argv[6]) if len(sys.argv) > 6 else 1000, float(sys.argv[7]) if len(sys.argv) > 7 else 4))
    elif mode == "slow":
        asyncio.run(slow(float(sys.argv[6]) if len(sys.argv) > 6 else 60))


if __name__ == "__main__":
    main()
