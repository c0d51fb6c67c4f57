// Own movement. The character walks every frame at 10 units per second from the
// keys or the touch stick, and the position reached is sent as "move" at most ten
// times a second, one move in flight at a time.
//
// The server accepts a move of at most 12 units per second since its last accepted
// move, plus 1. The time from the reply of our last accepted move to the next send
// can only be shorter than what the server measures, so a step within 10 per second
// of it, plus 0.8, is never refused for speed; a slow reply only holds the walk back
// (the character never runs more than MAX_LEAD ahead of what was sent).
//
// The server's position wins whenever we may be wrong: a small disagreement is eased
// away over a few frames, a large one (a knock-out, entering the arena) is a jump.

import { store, isDowned, applyPlayer } from '../state/store.js';
import { isWall, clampToMap, SPAWN } from '../state/map.js';
import { isTyping } from './keys.js';
import { move, moveRefused } from './intents.js';

const SPEED = 10;
const SEND_EVERY_MS = 100;
const SNAP_DISTANCE = 3;
const SLACK = 0.8;
const MAX_LEAD = 5;
const EASE_MS = 160;
const STICK_DEADZONE = 0.2;

const DIRECTIONS = {
  KeyW: [0, -1], ArrowUp: [0, -1], KeyS: [0, 1], ArrowDown: [0, 1],
  KeyA: [-1, 0], ArrowLeft: [-1, 0], KeyD: [1, 0], ArrowRight: [1, 0],
};

const held = new Set();
let stick = null;
/** Where the player is walking (what we show, before easing). */
let local = null;
/** The last position sent, accepted or still in flight. */
let sent = null;
/** What remains of the last correction, added to `local` when drawn. */
let ease = { x: 0, z: 0 };
let inFlight = false;
let lastAck = 0;
let lastSend = 0;
let lastFrame = 0;
let sentCount = 0;
let resync = false;

function heading() {
  let dx = 0;
  let dz = 0;
  for (const code of held) {
    dx += DIRECTIONS[code][0];
    dz += DIRECTIONS[code][1];
  }
  if (stick && Math.hypot(stick.dx, stick.dz) > STICK_DEADZONE) {
    dx += stick.dx;
    dz += stick.dz;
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

const gap = (a, b) => Math.hypot(a.x - b.x, a.z - b.z);

function send(now) {
  // The clock now, not the frame's time: a frame may have begun before the last reply came.
  const reach = lastAck ? (SPEED * Math.max(0, performance.now() - lastAck)) / 1000 + SLACK : SLACK;
  const far = gap(local, sent);
  if (far < 1e-6) return;
  const k = far > reach ? reach / far : 1;
  const target = { x: sent.x + (local.x - sent.x) * k, z: sent.z + (local.z - sent.z) * k, yaw: local.yaw };
  sent = target;
  inFlight = true;
  lastSend = now;
  sentCount += 1;
  move(target)
    .then((reply) => {
      lastAck = performance.now();
      applyPlayer(reply.player);
    })
    .catch((err) => {
      resync = true;
      if (err.status !== 401) moveRefused(err);
    })
    .finally(() => { inFlight = false; });
}

/** Takes the server's position; the drawn character glides there unless it is a jump. */
function correct(player) {
  const drawn = movement.position();
  const next = { x: player.x, z: player.z, yaw: local?.yaw ?? player.yaw };
  const jump = local ? gap(next, local) > SNAP_DISTANCE : true;
  sent = { ...next };
  local = next;
  ease = jump ? { x: 0, z: 0 } : { x: drawn.x - next.x, z: drawn.z - next.z };
}

export const movement = {
  start() {
    window.addEventListener('keydown', (ev) => {
      if (!(ev.code in DIRECTIONS) || isTyping(ev) || document.getElementById('game').hidden) return;
      held.add(ev.code);
      ev.preventDefault();
    });
    window.addEventListener('keyup', (ev) => held.delete(ev.code));
    window.addEventListener('blur', () => { held.clear(); stick = null; });
  },

  /** The touch stick's deflection, each axis from −1 to 1, or null when released. */
  setStick(value) { stick = value; },

  /** Walks for the time since the last frame and sends the result when due. */
  advance(now) {
    const dt = Math.min(0.25, Math.max(0, (now - (lastFrame || now)) / 1000));
    lastFrame = now;
    const decay = Math.exp(-(dt * 1000) / (EASE_MS / 3));
    ease = { x: ease.x * decay, z: ease.z * decay };
    const player = store.player;
    if (!player || !local || resync || isDowned(player)) return;
    const dir = heading();
    if (dir && gap(local, sent) < MAX_LEAD) {
      local = { ...stepFrom(local, dir, SPEED * dt), yaw: Math.atan2(-dir.dx, -dir.dz) };
    }
    if (!inFlight && now - lastSend >= SEND_EVERY_MS) send(now);
  },

  reset(player) {
    local = player ? { x: player.x, z: player.z, yaw: player.yaw } : null;
    sent = local ? { ...local } : null;
    ease = { x: 0, z: 0 };
    inFlight = false;
    resync = false;
    lastAck = 0;
  },

  /** Marks the start of a poll; pass the mark to reconcile with its reply. */
  mark() { return { sent: sentCount, busy: inFlight }; },

  /**
   * A poll that began with no move in flight and saw none sent since is the
   * truth; any other report wins only when it is far from us (a knock-out,
   * entering the arena) and no move of ours is still under way.
   */
  reconcile(player, mark = null) {
    if (!local) { this.reset(player); return; }
    const off = gap(player, sent);
    const authoritative = mark && !mark.busy && mark.sent === sentCount && !inFlight;
    if (authoritative) {
      resync = false;
      if (off > 1e-6) correct(player);
    } else if (off > SNAP_DISTANCE && !inFlight) {
      correct(player);
    }
  },

  /** The character as drawn: where it walks, plus what is left of the last correction. */
  position() {
    if (!local) return store.player ?? { ...SPAWN, yaw: 0 };
    return { x: local.x + ease.x, z: local.z + ease.z, yaw: local.yaw };
  },

  walking: () => !!heading(),
};
