// Player numbers and cooldown hints. Cooldowns are hints only: the server decides.

import { store, serverNow, remaining, isDowned } from './store.js';
import { nearestArea, DEFAULT_AREAS } from './map.js';
import { describeSoul } from './catalogue.js';
import { movement } from './movement.js';
import { h, renderOnChange } from './dom.js';

function duration(s) {
  if (s >= 3600) return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
  if (s >= 60) return `${Math.floor(s / 60)}m ${s % 60}s`;
  return `${s}s`;
}

function activeSoul(p) {
  return p.test_soul ?? p.souls?.find((s) => s.id === p.active) ?? null;
}

function cooldowns(p) {
  const list = [
    ['Minerar', remaining(p.last_mine, 20)],
    ['Ki', remaining(p.last_charge, 3)],
    ['Especial', remaining(p.last_skill, 15)],
    ['Ultimate', remaining(p.last_ult, 60)],
    ['Treino', remaining(store.lastTrain, 15)],
  ];
  if (p.rest_at) list.push(['Receber descanso', remaining(p.rest_at, 1800)]);
  else list.push(['Descanso', remaining(p.rest_reward, 43200)]);
  if (p.admin) list.push(['Fragmento', remaining(p.last_reward, 86400)]);
  if (p.medic) list.push(['Resgate', remaining(p.last_rescue, 5)]);
  return list;
}

function meter(label, stat, value, max, cls) {
  const pct = Math.max(0, Math.min(100, (value / max) * 100));
  return h('div', { class: `meter ${cls}` },
    h('span', { class: 'meter-label' }, label),
    h('span', { class: 'meter-track' }, h('span', { class: 'meter-fill', style: `width:${pct}%` })),
    h('span', { class: 'meter-value', dataset: { stat } }, `${value}`));
}

const stat = (label, key, value) => h('div', { class: 'stat' },
  h('span', { class: 'stat-label' }, label), h('span', { class: 'stat-value', dataset: { stat: key } }, value));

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

export function renderHud(el) {
  const p = store.player;
  if (!p) return;
  const pos = movement.position();
  const area = nearestArea(store.snapshot?.areas ?? DEFAULT_AREAS, pos);
  const soul = activeSoul(p);
  const cds = cooldowns(p);
  const tags = modes(p);
  const key = JSON.stringify([p, store.effectiveLevel, Math.round(pos.x * 10), Math.round(pos.z * 10), area.name, cds, tags]);
  renderOnChange(el, key, () => [
    h('div', { class: 'hud-top' },
      h('div', {},
        h('div', { class: 'soul-name', dataset: { stat: 'soul' } }, soul ? describeSoul(soul) : 'Sem alma ativa'),
        h('div', { class: 'muted small' },
          h('span', { dataset: { stat: 'area' } }, area.name), ' · ',
          h('span', { dataset: { stat: 'position' } }, `${pos.x.toFixed(1)}, ${pos.z.toFixed(1)}`))),
      h('div', { class: 'tags' }, tags.map((t) => h('span', { class: 'tag' }, t)))),
    meter('HP', 'hp', p.hp, 100, 'hp'),
    meter('Ki', 'energy', p.energy, 100, 'ki'),
    h('div', { class: 'stats' },
      stat('Moedas', 'coins', p.coins),
      stat('Gemas', 'gems', p.gems),
      stat('Fragmentos', 'fragments', p.fragments),
      stat('Forma', 'form', p.form),
      stat('Nível', 'level', store.effectiveLevel),
      stat('Mortes', 'deaths', p.deaths)),
    h('div', { class: 'cooldowns' }, cds.map(([label, left]) =>
      h('span', { class: left ? 'cd wait' : 'cd ready' }, `${label} ${left ? duration(left) : '✓'}`))),
  ]);
}
