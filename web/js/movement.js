// Keyboard movement. The server accepts a move of at most 12 units per second
// since its last accepted move, plus 1. The time from the reply of our last
// accepted move to the next send can only be shorter than what the server
// measures, so a step within 10 per second of it, plus 0.8, is never refused
// for speed. We walk at 10 per second; a slow reply only shortens the next
// step. One move is in flight at a time, and the server's position wins
// whenever we may be wrong.

import { api } from './api.js';
import { store, isDowned, applyPlayer } from './store.js';
import { isWall, clampToMap, SPAWN } from './map.js';
import { isTyping } from './keys.js';
import { toastError } from './toast.js';

const SPEED = 10;
const SEND_EVERY_MS = 100;
const SNAP_DISTANCE = 3;
const SLACK = 0.8;
const MAX_OWED = 0.3;

const DIRECTIONS = {
  KeyW: [0, -1], ArrowUp: [0, -1], KeyS: [0, 1], ArrowDown: [0, 1],
  KeyA: [-1, 0], ArrowLeft: [-1, 0], KeyD: [1, 0], ArrowRight: [1, 0],
};

const held = new Set();
let pos = null;
let inFlight = false;
let lastAck = 0;
let lastTick = performance.now();
let owed = 0;
let sent = 0;
let resync = false;

function heading() {
  let dx = 0;
  let dz = 0;
  for (const code of held) {
    dx += DIRECTIONS[code][0];
    dz += DIRECTIONS[code][1];
  }
  const len = Math.hypot(dx, dz);
  return len ? { dx: dx / len, dz: dz / len } : null;
}

/** Obstacles are solid for us too; a blocked axis slides along the other one. */
function stepFrom(from, dir, step) {
  const stuck = isWall(from.x, from.z);
  let x = clampToMap(from.x + dir.dx * step);
  if (!stuck && isWall(x, from.z)) x = from.x;
  let z = clampToMap(from.z + dir.dz * step);
  if (!stuck && isWall(x, z)) z = from.z;
  return { x, z };
}

function tick() {
  const now = performance.now();
  const dt = Math.min(0.25, (now - lastTick) / 1000);
  lastTick = now;
  const player = store.player;
  const dir = heading();
  if (!player || !pos || resync || isDowned(player) || !dir) {
    owed = 0;
    return;
  }
  // Walking time not yet sent, kept while a move is still in flight.
  owed = Math.min(MAX_OWED, owed + dt);
  if (inFlight) return;

  const reach = lastAck ? (SPEED * (now - lastAck)) / 1000 + SLACK : SLACK;
  const next = stepFrom(pos, dir, Math.min(SPEED * owed, reach));
  owed = 0;
  if (Math.hypot(next.x - pos.x, next.z - pos.z) < 1e-6) return;

  const target = { ...next, yaw: Math.atan2(-dir.dx, -dir.dz) };
  pos = target;
  inFlight = true;
  sent += 1;
  api.action('move', target)
    .then((reply) => {
      lastAck = performance.now();
      applyPlayer(reply.player);
    })
    .catch((err) => {
      resync = true;
      if (err.status !== 401) toastError(err);
    })
    .finally(() => { inFlight = false; });
}

export const movement = {
  start() {
    window.addEventListener('keydown', (ev) => {
      if (!(ev.code in DIRECTIONS) || isTyping(ev) || document.getElementById('game').hidden) return;
      held.add(ev.code);
      ev.preventDefault();
    });
    window.addEventListener('keyup', (ev) => held.delete(ev.code));
    window.addEventListener('blur', () => held.clear());
    setInterval(tick, SEND_EVERY_MS);
  },

  reset(player) {
    pos = player ? { x: player.x, z: player.z, yaw: player.yaw } : null;
    inFlight = false;
    resync = false;
    lastAck = 0;
  },

  /** Marks the start of a poll; pass the mark to reconcile with its reply. */
  mark() { return { sent, busy: inFlight }; },

  /**
   * A poll that began with no move in flight and saw none sent since is the
   * truth; any other report wins only when it is far from us (a knock-out,
   * entering the arena) and no move of ours is still under way.
   */
  reconcile(player, mark = null) {
    if (!pos) { this.reset(player); return; }
    const far = Math.hypot(player.x - pos.x, player.z - pos.z);
    const authoritative = mark && !mark.busy && mark.sent === sent && !inFlight;
    if (authoritative) {
      resync = false;
      if (far > 1e-6) pos = { x: player.x, z: player.z, yaw: player.yaw };
    } else if (far > SNAP_DISTANCE && !inFlight) {
      pos = { x: player.x, z: player.z, yaw: player.yaw };
    }
  },

  position() { return pos ?? store.player ?? { ...SPAWN, yaw: 0 }; },
};
