// The wind-up of a creature's strike, drawn above the bodies: the ring is the reach
// of the strike, and a disc fills it as the strike comes. A snapshot only says that
// a wind-up is running, so its start is taken as halfway between the poll that saw
// it and the one before.

import { store, subscribe } from '../state/store.js';
import { distance } from '../state/map.js';
import { creatureKind } from '../state/rules.js';

const LINGER_MS = 250;
// A wind-up this close to the player is heard as well as seen.
const HEARD_WITHIN = 8;

let starts = new Map();
let lastArrival = 0;
// Where the player is, and what hears a wind-up near it (the map view sets both).
let near = null;
let heard = () => {};

export function hearWindups(position, onHeard) {
  near = position;
  heard = onHeard;
}

subscribe((reason) => {
  if (reason !== 'state') return;
  const at = store.receivedAt;
  const gap = lastArrival ? Math.min(250, at - lastArrival) : 0;
  lastArrival = at;
  const next = new Map();
  for (const e of store.snapshot.enemies ?? []) {
    if (!e.casting) continue;
    if (!starts.has(e.id) && near && distance(e, near()) <= HEARD_WITHIN) heard();
    next.set(e.id, starts.get(e.id) ?? at - gap / 2);
  }
  starts = next;
});

/** Share of the wind-up gone (0 to 1) and the ms left, or null when `e` is not winding up. */
export function windup(e, now) {
  const start = starts.get(e.id);
  if (start === undefined) return null;
  const length = creatureKind(e.kind).wind_up_ms;
  const left = start + length - now;
  if (left < -LINGER_MS) return null;
  // A frame's time may precede the arrival of the snapshot that it draws.
  return { share: Math.max(0, Math.min(1, (now - start) / length)), left: Math.max(0, left) };
}

/** The ring of a wind-up at the creature's true place (canvas pixels), filling as the strike comes. */
export function drawTelegraph(ctx, x, y, radius, w, dpr) {
  const strike = w.left === 0;
  ctx.save();
  ctx.fillStyle = 'rgba(255,40,60,0.16)';
  ctx.beginPath();
  ctx.arc(x, y, radius, 0, Math.PI * 2);
  ctx.fill();
  ctx.fillStyle = strike ? 'rgba(255,50,60,0.6)' : `rgba(255,50,60,${0.22 + 0.3 * w.share})`;
  ctx.beginPath();
  ctx.arc(x, y, radius * w.share, 0, Math.PI * 2);
  ctx.fill();
  // A dark rim under the bright one keeps the edge readable on any ground.
  ctx.setLineDash(strike ? [] : [8 * dpr, 5 * dpr]);
  ctx.strokeStyle = 'rgba(0,0,0,0.6)';
  ctx.lineWidth = 5 * dpr;
  ctx.beginPath();
  ctx.arc(x, y, radius, 0, Math.PI * 2);
  ctx.stroke();
  ctx.strokeStyle = '#ff5a6a';
  ctx.lineWidth = 2.5 * dpr;
  ctx.stroke();
  ctx.restore();
}

/**
 * The player's way out of a ring: a line from the player (px, py) to the nearest point
 * of the edge, red while inside, green once out. `inside` is how far in (map units).
 */
export function drawWayOut(ctx, me, centre, radius, dpr) {
  const dx = me.x - centre.x;
  const dy = me.y - centre.y;
  const d = Math.hypot(dx, dy) || 1;
  const ex = centre.x + (dx / d) * radius;
  const ey = centre.y + (dy / d) * radius;
  ctx.save();
  ctx.strokeStyle = d < radius ? '#ffdf5c' : '#7ef0a5';
  ctx.lineWidth = 3 * dpr;
  ctx.beginPath();
  ctx.moveTo(me.x, me.y);
  ctx.lineTo(ex, ey);
  ctx.stroke();
  ctx.fillStyle = ctx.strokeStyle;
  ctx.beginPath();
  ctx.arc(ex, ey, 4 * dpr, 0, Math.PI * 2);
  ctx.fill();
  ctx.restore();
}
