// The moment a draw lands: the soul drawn, its hero, rarity and power shown over the
// map for a few seconds with a sound, and a button to equip it at once.

import { store } from './store.js';
import { rarityName, modelID } from './catalogue.js';
import { heroLook, soulPower, traceShape } from './heroes.js';
import { perform } from './actions.js';
import { on } from './events.js';
import { play } from './sound.js';
import { h } from './dom.js';

const SHOWN_MS = 7000;
const DRAWS = new Set(['cube', 'gem_cube']);
let timer = 0;

const el = () => document.getElementById('reveal');

function emblem(soul) {
  const size = 84;
  const dpr = window.devicePixelRatio || 1;
  const canvas = h('canvas', { class: 'reveal-emblem', width: size * dpr, height: size * dpr, 'aria-hidden': 'true' });
  const ctx = canvas.getContext('2d');
  const look = heroLook(soul.hero, modelID(soul));
  const c = (size / 2) * dpr;
  const r = size * 0.3 * dpr;
  ctx.fillStyle = `${look.ring}33`;
  ctx.beginPath();
  ctx.arc(c, c, r * 1.55, 0, Math.PI * 2);
  ctx.fill();
  traceShape(ctx, c, c, r, look.shape);
  ctx.fillStyle = look.color;
  ctx.fill();
  ctx.lineJoin = 'round';
  ctx.lineWidth = 4 * dpr;
  ctx.strokeStyle = look.ring;
  ctx.stroke();
  ctx.font = `800 ${Math.round(r * 1.1)}px system-ui, sans-serif`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillStyle = 'rgba(0,0,0,0.78)';
  ctx.fillText(look.mark, c, c + r * 0.06);
  return canvas;
}

function hide() {
  clearTimeout(timer);
  el().hidden = true;
}

function arm() {
  clearTimeout(timer);
  timer = setTimeout(hide, SHOWN_MS);
}

/** Shows a freshly drawn soul. */
export function reveal(soul) {
  const box = el();
  const look = heroLook(soul.hero, modelID(soul));
  const equip = h('button', {
    type: 'button', class: 'primary', id: 'reveal-equip', dataset: { equip: soul.id },
    onclick: async () => { if (await perform('equip', { id: soul.id })) hide(); },
  }, 'Equipar');
  box.replaceChildren(
    h('div', { class: 'reveal-kicker' }, 'Nova alma!'),
    emblem(soul),
    h('div', { class: 'reveal-hero', dataset: { hero: soul.hero } }, soul.hero),
    h('div', { class: 'reveal-rarity', style: `color:${look.ring}`, dataset: { rarity: soul.rarity } },
      `${rarityName(soul.rarity)} · ${soul.variant || 'Phantom'} · nv ${soul.level}`),
    h('div', { class: 'reveal-power' }, 'Poder ', h('strong', {}, Math.round(soulPower(soul, store.config)))),
    h('div', { class: 'buttons reveal-buttons' }, equip,
      h('button', { type: 'button', class: 'ghost', id: 'reveal-close', onclick: hide }, 'Fechar')));
  box.dataset.rarity = soul.rarity;
  box.hidden = false;
  play(soul.rarity >= 3 ? 'reveal-rare' : 'reveal');
  arm();
}

export function mountReveal() {
  const box = el();
  // Kept while the pointer rests on it, so the choice is never taken away mid-move.
  box.addEventListener('pointerenter', () => clearTimeout(timer));
  box.addEventListener('pointerleave', arm);
  on('action', ({ action, before, after }) => {
    if (!DRAWS.has(action)) return;
    const had = new Set((before?.souls ?? []).map((s) => s.id));
    const drawn = (after.souls ?? []).find((s) => !had.has(s.id));
    if (drawn) reveal(drawn);
  });
}
