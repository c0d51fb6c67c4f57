// Player numbers, modes and cooldown hints. The panel is built once and then only
// the values that changed are written, so walking costs no DOM rebuilds.

import { store, serverNow, isDowned } from '../state/store.js';
import { nearestArea, DEFAULT_AREAS } from '../state/map.js';
import { describeSoul } from '../state/catalogue.js';
import { movement } from '../input/movement.js';
import { cooldownList } from '../state/cooldowns.js';
import { h, setText, setAttr, renderOnChange } from '../ui/dom.js';
import { formatDuration as duration } from '../ui/time.js';


function activeSoul(p) {
  return p.test_soul ?? p.souls?.find((s) => s.id === p.active) ?? null;
}

function modes(p) {
  const now = serverNow();
  const tags = [];
  if (p.arena) tags.push('Arena');
  if (p.pvp) tags.push('PvP');
  if (p.medic) tags.push('Médico');
  if (p.test_soul) tags.push('Teste ADM');
  if (p.rest_at) tags.push('Descansando');
  if (isDowned(p)) tags.push(`Caído ${duration(Math.ceil(p.downed_until - now))}`);
  else if (p.spawn_until > now) tags.push(`Protegido ${duration(Math.ceil(p.spawn_until - now))}`);
  return tags;
}

const STATS = [
  ['Moedas', 'coins', (p) => p.coins], ['Gemas', 'gems', (p) => p.gems],
  ['Fragmentos', 'fragments', (p) => p.fragments], ['Forma', 'form', (p) => p.form],
  ['Nível', 'level', () => store.effectiveLevel], ['Mortes', 'deaths', (p) => p.deaths],
];

let refs = null;

function meter(label, stat, cls) {
  const fill = h('span', { class: 'meter-fill' });
  const value = h('span', { class: 'meter-value', dataset: { stat } });
  return { fill, value, el: h('div', { class: `meter ${cls}` },
    h('span', { class: 'meter-label' }, label), h('span', { class: 'meter-track' }, fill), value) };
}

function mount(el) {
  const stat = (key) => h('span', { class: 'stat-value', dataset: { stat: key } });
  refs = {
    soul: h('div', { class: 'soul-name', dataset: { stat: 'soul' } }),
    area: h('span', { dataset: { stat: 'area' } }),
    position: h('span', { dataset: { stat: 'position' } }),
    tags: h('div', { class: 'tags' }),
    hp: meter('HP', 'hp', 'hp'),
    ki: meter('Ki', 'energy', 'ki'),
    stats: STATS.map(([, key]) => stat(key)),
    cooldowns: h('div', { class: 'cooldowns' }),
    hpNote: h('p', { class: 'hp-note small', dataset: { note: 'hp' } }),
  };
  el.replaceChildren(
    h('div', { class: 'hud-top' },
      h('div', {}, refs.soul, h('div', { class: 'muted small' }, refs.area, ' · ', refs.position)),
      refs.tags),
    refs.hp.el, refs.hpNote, refs.ki.el,
    h('div', { class: 'stats' }, STATS.map(([label], i) => h('div', { class: 'stat' },
      h('span', { class: 'stat-label' }, label), refs.stats[i]))),
    refs.cooldowns);
}

function setMeter(m, value) {
  setText(m.value, value);
  setAttr(m.fill, 'style', `width:${Math.max(0, Math.min(100, value))}%`);
}

export function renderHud(el) {
  const p = store.player;
  if (!p) return;
  if (!refs || !el.contains(refs.soul)) mount(el);
  const pos = movement.position();
  const soul = activeSoul(p);
  setText(refs.soul, soul ? describeSoul(soul) : 'Sem alma ativa');
  setText(refs.area, nearestArea(store.snapshot?.areas ?? DEFAULT_AREAS, pos).name);
  setText(refs.position, `${pos.x.toFixed(1)}, ${pos.z.toFixed(1)}`);
  setMeter(refs.hp, p.hp);
  // HP comes back only with a knock-out: said where it matters, before anyone waits for it.
  setText(refs.hpNote, p.hp < 100 && !p.arena ? 'O HP não volta sozinho: só enche de novo num nocaute (que custa a forma e parte do Ki).' : '');
  setMeter(refs.ki, p.energy);
  STATS.forEach(([, , value], i) => setText(refs.stats[i], value(p)));
  const tags = modes(p);
  renderOnChange(refs.tags, tags.join('|'), () => tags.map((t) => h('span', { class: 'tag' }, t)));
  // Only the waits: what is ready shows on its button.
  const cds = cooldownList(p).filter(([, left]) => left > 0);
  renderOnChange(refs.cooldowns, JSON.stringify(cds), () => cds.map(([label, left]) =>
    h('span', { class: 'cd wait' }, `${label} ${duration(left)}`)));
}
