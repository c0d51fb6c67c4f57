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
  items.push({ key, x, z, text, kind, born: performance.now() });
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

// Sizes in CSS pixels; priority decides who keeps its place when texts crowd: the
// damage we take and a kill come first, then fresh numbers before older ones.
const STYLE = {
  // Damage taken sits on a dark red plate with "HP" after it: told apart from damage dealt by shape and words.
  hurt: { color: '#ffe1e5', size: 18, priority: 100, plate: 'rgba(150,18,38,0.92)' },
  popup: { color: '#ffd45c', size: 16, priority: 90 },
  heal: { color: '#7ef0a5', size: 16, priority: 60 },
  damage: { color: '#fff3a8', size: 16, priority: 50 },
};

/**
 * Queues the live items as texts of the map's one text layout (labels.js).
 * `anchor(item)` gives the canvas point above the item's body (or its map position).
 */
export function queueEffects(labels, anchor, dpr, now) {
  for (let i = items.length - 1; i >= 0; i--) {
    const it = items[i];
    const life = it.kind === 'popup' ? POPUP_MS : FLOAT_MS;
    const age = (now - it.born) / life;
    if (age >= 1) { items.splice(i, 1); continue; }
    const style = STYLE[it.kind];
    const at = anchor(it);
    labels.add({
      text: it.text, kind: it.kind, x: at.x, y: at.y - (it.kind === 'popup' ? 14 : 20) * age * dpr,
      color: style.color, size: style.size, weight: '800', outline: 4, plate: style.plate,
      // Newer first within a kind, so older numbers are the ones that climb.
      priority: style.priority + (1 - age) * 9, stack: true, must: it.kind === 'hurt' || it.kind === 'popup',
      alpha: age < 0.6 ? 1 : 1 - (age - 0.6) / 0.4 * 0.75,
    });
  }
}
