#!/usr/bin/env python3
"""Soak driver: 20 players play a mixed session for some minutes while the server's
resident memory is sampled.

Each player polls /api/state about four times a second and, between polls, takes one
action: it walks (steps of at most 0.9 units, always within the speed rule) toward the
nearest creature it sees and attacks it by its "id", and now and then mines, charges,
switches PvP, draws a soul, equips one, or creates and leaves a team.

Refusals that the game's rules explain are expected and listed; anything else fails
the run: a 5xx, a 401, a refusal with a text that the action cannot give, a broken
connection. Exit status 0 when the run is clean and memory grew less than the target.
"""
import argparse
import math
import os
import random
import sys
import threading
import time

from client import Client, error_text, percentile

# The texts each action may be refused with, as the game's rules give them.
COMMON = {"Aguarde o resgate ou o respawn"}
ATTACK = {"Farming indisponível", "Criatura indisponível", "Especial em recarga", "Fora de alcance",
          "Alvo atrás de obstáculo", "Ki insuficiente", "Recarga"}
EXPLAINED = {
    # A creature's strike sends a player back to the spawn point between two requests,
    # so a step from where the client last saw itself may be too long.
    "move": {"Velocidade inválida"},
    "mine": {"Mineração: vá à zona de cristais e aguarde a recarga"},
    "charge": {"Recarga de Ki indisponível"},
    "pvp": set(),
    "cube": {"Moedas insuficientes"},
    "equip": {"Alma ausente"},
    "team_create": {"Já está em equipe"},
    "team_leave": {"Sem equipe"},
    "hit": ATTACK,
    "skill": ATTACK,
}
SIDE_ACTIONS = ["mine", "charge", "pvp", "cube", "equip", "team_create", "team_leave"]
PERIOD = 0.25  # seconds between a player's polls
STEP = 0.9     # a move of at most 1 unit is valid whatever the time since the last one
# Players walk through obstacles, creatures do not: attacking from close by keeps most
# attacks clear of an obstacle corner between the two (the reach of "hit" is 5).
CLOSE = 1.5


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.replies = {}     # (action, status, text) -> count
        self.unexplained = {}  # (action, status, text) -> count
        self.ok = {}          # action -> successes
        self.poll_ms, self.action_ms = [], []
        self.saved_ms = []    # actions answered 200 that wait for a save (all but moves)
        self.failures = 0     # 5xx and broken connections

    def add(self, action, status, reply, took):
        with self.lock:
            (self.poll_ms if action == "state" else self.action_ms).append(took * 1e3)
            if status == 200:
                self.ok[action] = self.ok.get(action, 0) + 1
                if action not in ("state", "move"):
                    self.saved_ms.append(took * 1e3)
                return
            key = (action, status, error_text(reply))
            self.replies[key] = self.replies.get(key, 0) + 1
            if status >= 500:
                self.failures += 1
            if status != 400 or key[2] not in EXPLAINED.get(action, set()) | COMMON:
                self.unexplained[key] = self.unexplained.get(key, 0) + 1


class Player:
    def __init__(self, url, token, tally, rnd):
        self.c = Client(url, token)
        self.tally, self.rnd = tally, rnd
        self.x, self.z = 125.0, 125.0
        self.souls, self.enemies = [], []
        self.wander = None

    def see(self, reply):
        me = reply.get("player") if isinstance(reply, dict) else None
        if me:
            self.x, self.z = me["x"], me["z"]
            self.souls = [s["id"] for s in me.get("souls") or []]

    def call(self, action, method, path, body=None):
        try:
            status, reply, took = self.c.call(method, path, body)
        except OSError as e:
            with self.tally.lock:
                self.tally.failures += 1
                key = (action, 0, f"connection: {e}")
                self.tally.unexplained[key] = self.tally.unexplained.get(key, 0) + 1
            return None
        self.tally.add(action, status, reply, took)
        if status == 200:
            self.see(reply)
        return reply if status == 200 else None

    def poll(self):
        reply = self.call("state", "GET", "/api/state")
        if reply:
            self.enemies = reply.get("enemies") or []

    def act(self):
        r = self.rnd.random()
        target = min(self.enemies, key=lambda e: math.hypot(e["x"] - self.x, e["z"] - self.z), default=None)
        if r < 0.3:
            name = self.rnd.choice(SIDE_ACTIONS)
            fields = {}
            if name == "pvp":
                fields["value"] = self.rnd.random() < 0.5
            elif name == "equip":
                # Now and then a soul nobody owns, which the rules refuse.
                fields["id"] = self.rnd.choice(self.souls) if self.souls and self.rnd.random() < 0.9 else "x" * 48
            self.call(name, "POST", "/api/action", dict(action=name, **fields))
        elif target and math.hypot(target["x"] - self.x, target["z"] - self.z) <= CLOSE:
            name = "skill" if self.rnd.random() < 0.1 else "hit"
            self.call(name, "POST", "/api/action", {"action": name, "id": target["id"]})
        else:
            if target:
                gx, gz = target["x"], target["z"]
            else:
                if not self.wander or math.hypot(self.wander[0] - self.x, self.wander[1] - self.z) < 1:
                    self.wander = (125 + self.rnd.uniform(-20, 20), 125 + self.rnd.uniform(-20, 20))
                gx, gz = self.wander
            d = math.hypot(gx - self.x, gz - self.z)
            k = min(1.0, STEP / d) if d > 0 else 0
            x, z = self.x + (gx - self.x) * k, self.z + (gz - self.z) * k
            self.call("move", "POST", "/api/action",
                      {"action": "move", "x": x, "z": z, "yaw": math.atan2(gx - self.x, gz - self.z)})

    def run(self, stop):
        next_at = time.monotonic()
        while time.monotonic() < stop:
            self.poll()
            self.act()
            next_at += PERIOD
            time.sleep(max(0.0, next_at - time.monotonic()))


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def file_kb(path):
    try:
        return os.path.getsize(path) / 1024
    except OSError:
        return 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("url")
    ap.add_argument("--tokens", required=True)
    ap.add_argument("--pid", type=int, required=True, help="the server's process id, for its memory")
    ap.add_argument("--world", help="the server's world file, whose size is reported beside its memory")
    ap.add_argument("--minutes", type=float, default=3)
    ap.add_argument("--warmup", type=float, default=60, help="seconds before the first memory sample")
    ap.add_argument("--seed", type=int, default=None)
    a = ap.parse_args()

    tally = Tally()
    seed = a.seed if a.seed is not None else random.randrange(1 << 30)
    with open(a.tokens) as f:
        tokens = [line.split()[1] for line in f if line.strip()]
    start = time.monotonic()
    stop = start + a.minutes * 60
    players = [Player(a.url, t, tally, random.Random(seed + i)) for i, t in enumerate(tokens)]
    threads = [threading.Thread(target=p.run, args=(stop,), daemon=True) for p in players]
    for t in threads:
        t.start()

    samples = []  # (seconds since start, kB, world file kB)
    warm = None
    while time.monotonic() < stop:
        time.sleep(min(10.0, max(0.0, stop - time.monotonic())))
        now = time.monotonic() - start
        samples.append((now, rss_kb(a.pid), file_kb(a.world) if a.world else 0.0))
        if warm is None and now >= min(a.warmup, a.minutes * 60 / 2):
            warm = samples[-1]
        print(f"  {now:6.0f} s  RSS {samples[-1][1] / 1024:7.1f} MB", file=sys.stderr, flush=True)
    for t in threads:
        t.join()
    end = (time.monotonic() - start, rss_kb(a.pid), file_kb(a.world) if a.world else 0.0)
    warm = warm or samples[0]
    growth = (end[1] - warm[1]) * 100.0 / warm[1]

    print(f"seed {seed}; {len(players)} players for {a.minutes:g} min")
    print(f"successes: " + ", ".join(f"{k} {n}" for k, n in sorted(tally.ok.items())))
    print(f"state polls: {len(tally.poll_ms)}, p50 {percentile(tally.poll_ms, 50):.2f} ms, "
          f"p99 {percentile(tally.poll_ms, 99):.2f} ms, max {max(tally.poll_ms, default=0):.2f} ms")
    print(f"actions: {len(tally.action_ms)}, p50 {percentile(tally.action_ms, 50):.2f} ms, "
          f"p99 {percentile(tally.action_ms, 99):.2f} ms, max {max(tally.action_ms, default=0):.2f} ms")
    print(f"saved actions: {len(tally.saved_ms)}, p50 {percentile(tally.saved_ms, 50):.2f} ms, "
          f"p99 {percentile(tally.saved_ms, 99):.2f} ms")
    print("refusals (action, status, text: count):")
    for (action, status, text), n in sorted(tally.replies.items(), key=lambda kv: -kv[1]):
        mark = "  UNEXPLAINED" if (action, status, text) in tally.unexplained else ""
        print(f"  {action:12} {status} {text}: {n}{mark}")
    for key, n in tally.unexplained.items():
        if key not in tally.replies:
            print(f"  {key[0]:12} {key[1]} {key[2]}: {n}  UNEXPLAINED")
    unexplained = sum(tally.unexplained.values())
    # A player sends something every 250 ms, far inside the server's 10 s keep-alive
    # wait: a connection found closed was dropped by the server.
    reconnects = sum(p.c.reconnects for p in players)
    tally.failures += reconnects
    mem_ok = growth < 5
    print(f"RSS after warm-up ({warm[0]:.0f} s): {warm[1] / 1024:.1f} MB; at the end ({end[0]:.0f} s): "
          f"{end[1] / 1024:.1f} MB; growth {growth:+.2f} % (target < 5 %) {'ok' if mem_ok else 'MISSED'}")
    if a.world:
        # What the play itself adds to the world (souls drawn, teams), to read the memory's
        # growth against; not part of the verdict.
        per_min = (end[2] - warm[2]) * 60 / max(1.0, end[0] - warm[0])
        print(f"world file after warm-up: {warm[2]:.1f} KB; at the end: {end[2]:.1f} KB ({per_min:+.2f} KB/min)")
    print(f"5xx or broken connections: {tally.failures} (of which connections found closed: {reconnects}); "
          f"unexplained replies: {unexplained}")
    clean = tally.failures == 0 and unexplained == 0
    print("SOAK " + ("PASSED" if clean and mem_ok else "FAILED"))
    sys.exit(0 if clean and mem_ok else 1)


if __name__ == "__main__":
    main()
