// How each hero looks on the map and in the panels: a colour per hero, a body shape
// per model class, an outline per rarity and the hero's initial as its mark. The
// heroes are those the server publishes (the draw tables and the class names); an
// unknown name still gets a steady colour from its letters.

import { HERO_CLASSES, decodeModel, rarityName } from '../state/catalogue.js';

const HERO_COLORS = {
  Goku: '#ff9d3f', Vegeta: '#4f86ff', Freeza: '#d7c6ff', Bills: '#a862ff', Gojo: '#eef6ff',
  Vessel: '#ff5f8f', Webrunner: '#ff4747', Werebeast: '#b07a45', Mechaman: '#9fb0bf',
  Slayer: '#31c9a0', Ninja: '#7c8cff', Broly: '#7bd64a', Gohan: '#ffd84a',
  Fighter: '#ffba73', Thor: '#72c8ff', 'Místico': '#cf95ff', 'Guardião': '#dcc56e',
  Tecnomante: '#5fe3d3', Fera: '#c99155', Corredor: '#ff7676', Vanguarda: '#a6e86e',
};

export const RARITY_COLORS = ['#c2ccc7', '#6fe08f', '#5eb0ff', '#cf84ff', '#ffb43f', '#ff4f70'];

// Body outline per class index: sides (0 = round), turn, and for stars the inner share.
const SHAPES = [
  { sides: 0 }, { sides: 6, turn: 0 }, { sides: 4, turn: 0 }, { sides: 4, turn: Math.PI / 4 },
  { sides: 3, turn: -Math.PI / 2 }, { sides: 5, turn: -Math.PI / 2 }, { sides: 5, turn: -Math.PI / 2, star: 0.55 },
  { sides: 3, turn: Math.PI / 2 }, { sides: 8, turn: Math.PI / 8 },
];

// Fallback base power by class index, used when the configuration names no power for a hero.
const CLASS_POWERS = [92, 96, 85, 90, 78, 88, 94, 79, 93];

export function heroColor(hero) {
  if (HERO_COLORS[hero]) return HERO_COLORS[hero];
  let hash = 0;
  for (const ch of String(hero)) hash = (hash * 31 + ch.charCodeAt(0)) >>> 0;
  return `hsl(${hash % 360} 70% 65%)`;
}

/** Colour, shape, rarity and mark of a body from its hero name and model number. */
export function heroLook(hero, model) {
  const m = decodeModel(Number.isInteger(model) && model >= 0 && model < 216 ? model : 2);
  const cls = HERO_CLASSES.indexOf(m.hero);
  const name = hero || m.hero;
  return {
    color: heroColor(name), shape: SHAPES[Math.max(0, cls)], rarity: m.rarity,
    ring: RARITY_COLORS[m.rarity], mark: name.slice(0, 1).toUpperCase(),
  };
}

/** Traces a hero body of radius r at (x, y) as the current path. */
export function traceShape(ctx, x, y, r, shape) {
  ctx.beginPath();
  if (!shape.sides) { ctx.arc(x, y, r, 0, Math.PI * 2); return; }
  const points = shape.star ? shape.sides * 2 : shape.sides;
  for (let i = 0; i < points; i++) {
    const a = shape.turn + (i * Math.PI * 2) / points;
    const k = shape.star && i % 2 ? shape.star : 1;
    const px = x + Math.cos(a) * r * k * 1.12;
    const py = y + Math.sin(a) * r * k * 1.12;
    if (i) ctx.lineTo(px, py); else ctx.moveTo(px, py);
  }
  ctx.closePath();
}

/**
 * Combat power of a soul worn at its own level in the base form, out of the arena:
 * the server's formula (base power of the hero, × 1.27 per rarity step, × the level share).
 */
export function soulPower(soul, config) {
  let base = config?.powers?.[soul.hero] ?? 0;
  if (base === 0) base = CLASS_POWERS[HERO_CLASSES.indexOf(soul.hero)] ?? 0;
  const m = Math.max(1, base);
  return 1.27 ** soul.rarity * m * (soul.level / 50 + 0.5);
}

export const rarityLabel = (r) => rarityName(r);
