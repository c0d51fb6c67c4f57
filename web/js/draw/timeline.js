// Other players and creatures are drawn a little in the past, travelling the path
// that their snapshots trace instead of jumping at each snapshot: about one tick behind
// when the server pushes a snapshot after each of its 125 ms ticks, about one poll
// behind when the client polls every 250 ms.
//
// A polled snapshot shows a creature where the server's last tick left it, so two
// polls 250 ms apart may be one, two or three ticks apart: timing the drawing by the
// snapshots alone would speed up and slow down by half. Each body therefore walks
// its path at its own recent speed (measured over more than a second of snapshots),
// a little faster or slower to stay about half a gap, plus a margin against late
// snapshots, behind the newest one. Pushed snapshots come on time, so their margin is
// small; and since a stream is silent while nothing changes, a body that sets off
// after a silence is taken to have stood still until one gap before.

const JUMP = 12; // farther between two snapshots is a teleport (respawn, knock-out)
const SPEED_WINDOW_MS = 1500;
const LAG_EXTRA_MS = 120; // kept behind beyond half a poll, against late polls
const PUSHED_GAP_MS = 160; // gaps up to this are a stream's, one tick apart
const PUSHED_EXTRA_MS = 15; // the margin for pushed snapshots, which come on time
const MAX_LAG_MS = 700; // never further behind than this
const LAG_SMOOTHING_MS = 500;
const RATE_MIN = 0.9;
const RATE_MAX = 1.1;
const MAX_FRAME_MS = 250; // a longer pause (a hidden tab) is not walked through at once

function turn(a, b, k) {
  let d = (b - a) % (2 * Math.PI);
  if (d > Math.PI) d -= 2 * Math.PI;
  if (d < -Math.PI) d += 2 * Math.PI;
  return a + d * k;
}

const gap = (a, b) => Math.hypot(a.x - b.x, a.z - b.z);

class Track {
  constructor(t, x, z, yaw) {
    this.pos = { x, z, yaw };
    this.path = [];
    this.history = [{ t, length: 0 }];
    this.length = 0;
    this.last = { x, z };
    this.lag = 0;
    this.drawnAt = 0;
  }

  /** `usualGap` is the usual time between snapshots. */
  add(t, x, z, yaw, usualGap) {
    const step = gap(this.last, { x, z });
    // Setting off after a silence (a stream sends nothing while nothing changes): it
    // stood still until one usual gap ago.
    const prev = this.history.at(-1);
    if (step > 1e-6 && prev && t - prev.t > usualGap * 1.5) this.history = [{ t: t - usualGap, length: prev.length }];
    if (step > JUMP) {
      this.pos = { x, z, yaw };
      this.path = [];
    } else if (step > 1e-6) {
      this.path.push({ x, z, yaw });
    } else {
      this.pos.yaw = yaw;
    }
    this.last = { x, z };
    this.length += step <= JUMP ? step : 0;
    // A body at rest starts its speed afresh: time spent standing is no part of it.
    if (step <= 1e-6) this.history = [];
    this.history.push({ t, length: this.length });
    while (this.history.length > 2 && this.history[1].t <= t - SPEED_WINDOW_MS) this.history.shift();
  }

  /** Units per ms over the last second and a half of snapshots. */
  speed() {
    const a = this.history[0];
    const b = this.history.at(-1);
    return b.t > a.t ? (b.length - a.length) / (b.t - a.t) : 0;
  }

  remaining() {
    let left = 0;
    let from = this.pos;
    for (const p of this.path) { left += gap(from, p); from = p; }
    return left;
  }

  /** Walks the path for the time since the last frame; `pollGap` is the usual time between polls. */
  advance(now, pollGap) {
    // A frame's time may precede the arrival of the snapshot just pushed: never step back.
    const dt = this.drawnAt ? Math.max(0, Math.min(MAX_FRAME_MS, now - this.drawnAt)) : 0;
    this.drawnAt = Math.max(now, this.drawnAt);
    const left = this.remaining();
    if (!left) { this.lag = 0; return this.pos; }
    const v = this.speed();
    const want = pollGap / 2 + (pollGap <= PUSHED_GAP_MS ? PUSHED_EXTRA_MS : LAG_EXTRA_MS);
    const lagNow = v > 0 ? left / v : MAX_LAG_MS;
    this.lag += (lagNow - this.lag) * Math.min(1, dt / LAG_SMOOTHING_MS);
    const rate = Math.min(RATE_MAX, Math.max(RATE_MIN, this.lag / want));
    // Never further behind than MAX_LAG_MS: a body that stops arrives soon after.
    let budget = Math.max(v * rate, left / MAX_LAG_MS) * dt;
    while (budget > 0 && this.path.length) {
      const next = this.path[0];
      const d = gap(this.pos, next);
      if (d <= budget) {
        this.pos = { ...next };
        this.path.shift();
        budget -= d;
      } else {
        const k = budget / d;
        this.pos = { x: this.pos.x + (next.x - this.pos.x) * k, z: this.pos.z + (next.z - this.pos.z) * k, yaw: turn(this.pos.yaw, next.yaw, Math.min(1, k * 2)) };
        budget = 0;
      }
    }
    return this.pos;
  }
}

// The time between pushed snapshots (the server's tick) while the client streams; 0
// while it polls, when the gap is measured. A stream's gaps say nothing: it is silent
// while nothing changes.
let pushedGap = 0;
export function setPushedGap(ms) { pushedGap = ms; }

export class Timeline {
  constructor() {
    this.tracks = new Map();
    this.gaps = [];
    this.lastPush = 0;
  }

  /** Records one snapshot's bodies, received at `t` (ms); bodies no longer listed are forgotten. */
  push(t, bodies) {
    if (this.lastPush) this.gaps = [...this.gaps.slice(-7), t - this.lastPush];
    this.lastPush = t;
    const seen = new Set();
    const usualGap = this.pollGap();
    for (const { key, x, z, yaw } of bodies) {
      seen.add(key);
      const track = this.tracks.get(key);
      const facing = typeof yaw === 'number' ? yaw : 0;
      if (track) track.add(t, x, z, facing, usualGap);
      else this.tracks.set(key, new Track(t, x, z, facing));
    }
    for (const key of this.tracks.keys()) if (!seen.has(key)) this.tracks.delete(key);
  }

  /** The usual time between two snapshots, ms. */
  pollGap() {
    if (pushedGap) return pushedGap;
    if (!this.gaps.length) return 250;
    const sorted = [...this.gaps].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
  }

  /** Where `key` is drawn this frame (call once per frame), or null when it is not in the last snapshot. */
  at(key, now) {
    return this.tracks.get(key)?.advance(now, this.pollGap()) ?? null;
  }
}
