// The moment a draw lands: the soul drawn, its hero, rarity and power shown over the
// map for a few seconds with a sound, side by side with the soul the player wears.
// Equipping is the main button only when the new soul is the stronger one; a weaker
// soul is kept for a fusion or a trade, and the reveal says which.

import { store } from '../state/store.js';
import { rarityName, modelID } from '../state/catalogue.js';
import { heroLook, soulPower, traceShape } from '../draw/heroes.js';
import { perform } from '../net/actions.js';
import { play } from '../ui/sound.js';
import { h } from '../ui/dom.js';
import { on, emit } from '../state/events.js';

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
  if (!el().hidden) emit('reveal-closed');
  el().hidden = true;
}

function arm() {
  clearTimeout(timer);
  timer = setTimeout(hide, SHOWN_MS);
}

const worn = (p) => p?.souls?.find((s) => s.id === p.active) ?? null;
const powerOf = (soul) => Math.round(soulPower(soul, store.config));

function side(title, soul, cls) {
  const look = heroLook(soul.hero, modelID(soul));
  return h('div', { class: `reveal-side ${cls}` },
    h('span', { class: 'reveal-side-title' }, title),
    h('span', { class: 'reveal-side-hero' }, soul.hero),
    h('span', { style: `color:${look.ring}` }, rarityName(soul.rarity)),
    h('span', {}, 'Poder ', h('strong', { dataset: { power: powerOf(soul) } }, powerOf(soul))));
}

/** What the draw means next to the soul worn now: stronger, weaker, or a twin to fuse. */
export function compareDraw(drawn, equipped, souls) {
  const twin = souls.some((s) => s.id !== drawn.id && s.hero === drawn.hero
    && s.rarity === drawn.rarity && s.variant === drawn.variant && drawn.rarity < 5);
  if (!equipped) return { stronger: true, twin, text: 'Você está sem alma ativa: equipe esta.' };
  const gap = powerOf(drawn) - powerOf(equipped);
  const stronger = gap > 0;
  let text = stronger
    ? `Mais forte que a sua: +${gap} de poder. Equipe-a.`
    : `${gap === 0 ? 'Tão forte quanto' : 'Mais fraca que'} a sua (${powerOf(equipped)}): continue com a atual.`;
  if (twin) text += ' Você já tem outra igual: funda as duas na aba Almas.';
  else if (!stronger) text += ' Guarde-a para fundir com outra igual ou trocar.';
  return { stronger, twin, text };
}

/** Shows a freshly drawn soul beside the one worn now. */
export function reveal(soul) {
  const box = el();
  const look = heroLook(soul.hero, modelID(soul));
  const p = store.player;
  const equipped = worn(p);
  const verdict = compareDraw(soul, equipped?.id === soul.id ? null : equipped, p?.souls ?? []);
  const equip = h('button', {
    type: 'button', class: verdict.stronger ? 'primary' : 'ghost', id: 'reveal-equip', dataset: { equip: soul.id },
    onclick: async () => { if (await perform('equip', { id: soul.id })) hide(); },
  }, 'Equipar');
  const close = h('button', { type: 'button', class: verdict.stronger ? 'ghost' : 'primary', id: 'reveal-close', onclick: hide },
    verdict.stronger ? 'Fechar' : 'Guardar');
  box.replaceChildren(
    h('div', { class: 'reveal-kicker' }, 'Nova alma!'),
    emblem(soul),
    h('div', { class: 'reveal-hero', dataset: { hero: soul.hero } }, soul.hero),
    h('div', { class: 'reveal-rarity', style: `color:${look.ring}`, dataset: { rarity: soul.rarity } },
      `${rarityName(soul.rarity)} · ${soul.variant || 'Phantom'} · nv ${soul.level}`),
    h('div', { class: 'reveal-power' }, 'Poder ', h('strong', {}, powerOf(soul))),
    equipped && equipped.id !== soul.id ? h('div', { class: 'reveal-compare', 'aria-label': 'Comparação' },
      side('Nova', soul, verdict.stronger ? 'better' : 'worse'), side('Equipada', equipped, verdict.stronger ? 'worse' : 'better')) : null,
    h('p', { class: 'reveal-verdict', dataset: { verdict: verdict.stronger ? 'stronger' : 'weaker' } }, verdict.text),
    h('div', { class: 'buttons reveal-buttons' }, verdict.stronger ? [equip, close] : [close, equip]));
  box.dataset.rarity = soul.rarity;
  box.dataset.verdict = verdict.stronger ? 'stronger' : 'weaker';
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
