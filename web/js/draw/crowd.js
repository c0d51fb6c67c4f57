// Bodies of a crowd are drawn a little apart: creatures that pile onto a player would
// otherwise hide each other and the player. Only the picture moves, and only a little
// (bodies may still touch, and none is moved more than MAX_SHIFT), so that what is
// drawn stays close to where the server has it; the danger ring is drawn at the true
// place anyway. Each body's shift is eased so that a crowd settles instead of jittering.

const ROUNDS = 4;
const OVERLAP = 0.8; // bodies are kept this far apart, as a share of their two radii
const MAX_SHIFT = 1.2; // map units
const EASE = 0.25;

/**
 * `bodies`: [{ key, x, z, r, fixed }] in map units. Returns key → { x, z }, the
 * drawn position. A fixed body (the own character) never moves; others step aside.
 */
export class Crowd {
  constructor() { this.shifts = new Map(); }

  spread(bodies) {
    const want = bodies.map((b) => ({ ...b, sx: 0, sz: 0 }));
    for (let round = 0; round < ROUNDS; round++) {
      for (let i = 0; i < want.length; i++) {
        for (let j = i + 1; j < want.length; j++) {
          const a = want[i];
          const b = want[j];
          if (a.fixed && b.fixed) continue;
          let dx = b.x + b.sx - a.x - a.sx;
          let dz = b.z + b.sz - a.z - a.sz;
          let d = Math.hypot(dx, dz);
          const min = (a.r + b.r) * OVERLAP;
          if (d >= min) continue;
          if (d < 1e-6) { dx = Math.cos(i + j); dz = Math.sin(i + j); d = 1; }
          const push = (min - d) / d;
          const wa = a.fixed ? 0 : b.fixed ? 1 : 0.5;
          const wb = 1 - wa;
          a.sx -= dx * push * wa; a.sz -= dz * push * wa;
          b.sx += dx * push * wb; b.sz += dz * push * wb;
        }
      }
    }
    const out = new Map();
    const next = new Map();
    for (const b of want) {
      const len = Math.hypot(b.sx, b.sz);
      if (len > MAX_SHIFT) { b.sx *= MAX_SHIFT / len; b.sz *= MAX_SHIFT / len; }
      const prev = this.shifts.get(b.key) ?? { x: 0, z: 0 };
      const s = { x: prev.x + (b.sx - prev.x) * EASE, z: prev.z + (b.sz - prev.z) * EASE };
      next.set(b.key, s);
      out.set(b.key, { x: b.x + s.x, z: b.z + s.z });
    }
    this.shifts = next;
    return out;
  }
}
