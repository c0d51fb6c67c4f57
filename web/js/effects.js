// Short-lived pictures on the map: floating damage and heal numbers, the flash of
// a body that was just hit, and popups such as a kill with its loot. They are
// anchored to map positions and drawn by the map every frame.

const FLOAT_MS = 1100;
const POPUP_MS = 2200;
const FLASH_MS = 160;
const MAX_ITEMS = 40;

const items = [];
const flashes = new Map();

/**
 * A number or word rising from a body (its map key), or from the map position
 * (x, z) once the body is gone: kind 'damage', 'hurt', 'heal' or 'popup'.
 */
export function float(key, x, z, text, kind = 'damage') {
  items.push({ key, x, z, text, kind, born: performance.now(), jitter: (Math.random() - 0.5) * 14 });
  if (items.length > MAX_ITEMS) items.shift();
}

/** Marks a body (by its map key) as just hit. */
export function flash(key) { flashes.set(key, performance.now()); }

/** How much of the hit flash is left for a body, 0 to 1. */
export function flashLeft(key, now) {
  const at = flashes.get(key);
  if (at === undefined) return 0;
  const left = 1 - (now - at) / FLASH_MS;
  if (left <= 0) { flashes.delete(key); return 0; }
  return left;
}

const STYLE = {
  damage: { color: '#fff3a8', size: 15 },
  hurt: { color: '#ff6b7a', size: 16 },
  heal: { color: '#7ef0a5', size: 15 },
  popup: { color: '#ffd45c', size: 14 },
};

/**
 * Draws the live items. `anchor(item)` gives the canvas point above the item's body
 * (or its map position). Returns the texts drawn.
 */
export function drawEffects(ctx, anchor, dpr, now) {
  const drawn = [];
  for (let i = items.length - 1; i >= 0; i--) {
    const it = items[i];
    const life = it.kind === 'popup' ? POPUP_MS : FLOAT_MS;
    const age = (now - it.born) / life;
    if (age >= 1) { items.splice(i, 1); continue; }
    const style = STYLE[it.kind];
    const rise = (it.kind === 'popup' ? 26 : 38) * age * dpr;
    ctx.globalAlpha = age < 0.7 ? 1 : 1 - (age - 0.7) / 0.3;
    ctx.font = `800 ${style.size * dpr}px system-ui, sans-serif`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.lineWidth = 4 * dpr;
    ctx.strokeStyle = 'rgba(0,0,0,0.75)';
    const at = anchor(it);
    const x = at.x + it.jitter * dpr;
    const y = at.y - 10 * dpr - rise;
    ctx.strokeText(it.text, x, y);
    ctx.fillStyle = style.color;
    ctx.fillText(it.text, x, y);
    drawn.push(it.text);
  }
  ctx.globalAlpha = 1;
  return drawn;
}
