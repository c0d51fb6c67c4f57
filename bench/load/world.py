#!/usr/bin/env python3
"""Writes a large world file for the load runs.

The filler accounts carry ten souls each, so the file has the size of a long-lived
server. Every account, filler or not, gets the same salt and digest of the password
given here: the digest costs 120001 SHA-256 rounds, too slow in Python to repeat per
account, and the server neither knows nor cares that the salts repeat. The load
players ("load00".."loadNN") are ordinary accounts that log in with that password.
"""
import argparse
import hashlib
import json
import os

HEROES = ["Goku", "Vegeta", "Freeza", "Bills", "Gojo", "Vessel", "Webrunner", "Werebeast",
          "Mechaman", "Slayer", "Ninja", "Broly", "Gohan"]
VARIANTS = ["Phantom", "Arcane", "Titan"]


def digest(password: str, salt: str) -> str:
    d = hashlib.sha256((salt + ":" + password).encode()).digest()
    for _ in range(120000):
        d = hashlib.sha256(d).digest()
    return d.hex()


def uid() -> str:
    return os.urandom(24).hex()


def player(name, salt, hashed, souls, i):
    owned = [{"id": uid(), "hero": HEROES[(i + k) % len(HEROES)], "rarity": k % 4,
              "variant": VARIANTS[k % 3], "level": 1 + (i + k) % 50} for k in range(souls)]
    return {
        "name": name, "salt": salt, "hash": hashed, "coins": 1000 + i, "gems": i % 40,
        "fragments": 0, "souls": owned, "active": owned[0]["id"], "admin": False, "owner": False,
        "team": "", "hp": 100, "x": 125.5 + i % 100, "z": 80.25, "yaw": 1.2345678,
        "pvp": False, "medic": False, "arena": False, "ban": 0, "mute": 0, "last_reward": 0,
        "rest_at": 0, "rest_reward": 0, "violations": 0, "deaths": i % 7, "energy": 75,
        "form": 0, "last_skill": 0, "last_ult": 0, "last_mine": 1700000000 + i,
        "last_charge": 0, "last_rescue": 0, "downed_until": 0, "saved_form": 0, "spawn_until": 0,
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out", help="path of the world file to write")
    ap.add_argument("--accounts", type=int, default=10000)
    ap.add_argument("--souls", type=int, default=10)
    ap.add_argument("--load", type=int, default=20, help="load players, named load00..")
    ap.add_argument("--password", required=True)
    a = ap.parse_args()

    salt = uid()
    hashed = digest(a.password, salt)
    players = {}
    for i in range(a.accounts):
        name = "filler%05d" % i
        players[name] = player(name, salt, hashed, a.souls, i)
    for i in range(a.load):
        name = "load%02d" % i
        p = player(name, salt, hashed, 1, i)
        p.update(x=125.0, z=125.0, coins=1000, gems=0)
        players[name] = p
    world = {"players": players, "teams": {}, "trades": {}, "audit": []}
    with open(a.out, "w") as f:
        json.dump(world, f, indent=2, ensure_ascii=False)


if __name__ == "__main__":
    main()
