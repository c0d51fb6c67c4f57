// Owned souls: equip one, or pick two or three identical ones to fuse.
// The first soul picked is the reference whose level the fused soul keeps.

import { store } from './store.js';
import { modelID, rarityName } from './catalogue.js';
import { perform } from './actions.js';
import { h, renderOnChange } from './dom.js';

let picked = [];

function toggle(id) {
  picked = picked.includes(id) ? picked.filter((x) => x !== id) : [...picked, id];
}

function fusionHint(souls) {
  const ref = souls.find((s) => s.id === picked[0]);
  if (!ref) return 'Marque 2 almas iguais (3 para Lendária).';
  if (ref.rarity >= 5) return 'Ultimate é o máximo.';
  const need = ref.rarity === 4 ? 3 : 2;
  const cost = store.config?.fusion_costs?.[ref.rarity];
  return `${ref.hero} ${rarityName(ref.rarity)} → ${rarityName(ref.rarity + 1)}: ${need} almas${cost !== undefined ? `, ${cost} moedas` : ''}`;
}

function soulRow(soul, { active, test }) {
  const id = soul.id;
  return h('tr', { dataset: { soulId: id }, class: active ? 'active' : '' },
    h('td', {}, test ? '' : h('input', {
      type: 'checkbox', 'aria-label': 'Selecionar para fusão', checked: picked.includes(id),
      onchange: () => { toggle(id); renderSouls(document.getElementById('panel-souls')); },
    })),
    h('td', { class: 'num' }, `#${modelID(soul)}`),
    h('td', {}, soul.hero),
    h('td', {}, rarityName(soul.rarity)),
    h('td', {}, soul.variant),
    h('td', { class: 'num' }, soul.level),
    h('td', {}, test ? h('span', { class: 'tag' }, 'teste')
      : active ? h('span', { class: 'tag good' }, 'ativa')
        : h('button', { type: 'button', class: 'small', dataset: { equip: id }, onclick: () => perform('equip', { id }) }, 'Equipar')));
}

export function renderSouls(el) {
  const p = store.player;
  if (!p) return;
  const souls = p.souls ?? [];
  picked = picked.filter((id) => souls.some((s) => s.id === id));
  const key = JSON.stringify([souls, p.active, p.test_soul, picked, store.config?.fusion_costs]);
  renderOnChange(el, key, () => [
    h('div', { class: 'panel-head' },
      h('h3', {}, `Almas (${souls.length})`),
      h('button', {
        type: 'button', id: 'fusion', disabled: picked.length < 2 || picked.length > 3,
        onclick: async () => { if (await perform('fusion', { ids: picked })) picked = []; },
      }, `Fundir (${picked.length})`)),
    h('p', { class: 'muted small' }, fusionHint(souls)),
    h('table', { class: 'souls' },
      h('thead', {}, h('tr', {}, ['', 'Modelo', 'Herói', 'Raridade', 'Variante', 'Nível', ''].map((t) => h('th', {}, t)))),
      h('tbody', {},
        p.test_soul ? soulRow(p.test_soul, { test: true }) : null,
        souls.map((s) => soulRow(s, { active: s.id === p.active })))),
  ]);
}
