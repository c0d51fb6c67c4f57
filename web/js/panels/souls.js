// Owned souls: equip one, or pick two or three identical ones to fuse.
// The first soul picked is the reference whose level the fused soul keeps.

import { store } from '../state/store.js';
import { modelID, rarityName } from '../state/catalogue.js';
import { heroLook, soulPower } from '../draw/heroes.js';
import { perform } from '../net/actions.js';
import { h, renderOnChange } from '../ui/dom.js';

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

function soulRow(soul, { active, test, stronger }) {
  const id = soul.id;
  const look = heroLook(soul.hero, modelID(soul));
  return h('tr', { dataset: { soulId: id }, class: active ? 'active' : '' },
    h('td', { class: 'pick' }, test ? '' : h('input', {
      type: 'checkbox', 'aria-label': `Fundir ${soul.hero} ${rarityName(soul.rarity)} nv ${soul.level}`, checked: picked.includes(id),
      onchange: () => { toggle(id); renderSouls(document.getElementById('panel-souls')); },
    })),
    h('td', { class: 'soul-cell' },
      h('span', { class: 'soul-mark', style: `background:${look.color};border-color:${look.ring}`, 'aria-hidden': 'true' }, look.mark),
      h('span', { class: 'soul-text' },
        h('span', { class: 'soul-hero' }, soul.hero, stronger ? h('span', { class: 'tag good' }, 'mais forte') : null),
        h('span', { class: 'soul-meta' },
          h('span', { style: `color:${look.ring}` }, rarityName(soul.rarity)),
          ` · ${soul.variant || 'Phantom'} · nv ${soul.level} · poder ${Math.round(soulPower(soul, store.config))}`))),
    h('td', { class: 'soul-action' }, test ? h('span', { class: 'tag' }, 'teste')
      : active ? h('span', { class: 'tag good' }, 'ativa')
        : h('button', { type: 'button', class: 'small', dataset: { equip: id }, 'aria-label': `Equipar ${soul.hero} ${rarityName(soul.rarity)}`, onclick: () => perform('equip', { id }) }, 'Equipar')));
}

export function renderSouls(el) {
  const p = store.player;
  if (!p) return;
  const souls = p.souls ?? [];
  picked = picked.filter((id) => souls.some((s) => s.id === id));
  const worn = souls.find((s) => s.id === p.active) ?? null;
  const power = (soul) => Math.round(soulPower(soul, store.config));
  const key = JSON.stringify([souls, p.active, p.test_soul, picked, store.config?.fusion_costs, store.config?.powers]);
  renderOnChange(el, key, () => [
    h('div', { class: 'panel-head' },
      h('h3', {}, `Almas (${souls.length})`),
      h('button', {
        type: 'button', id: 'fusion', disabled: picked.length < 2 || picked.length > 3,
        onclick: async () => { if (await perform('fusion', { ids: picked })) picked = []; },
      }, `Fundir (${picked.length})`)),
    h('p', { class: 'muted small' }, fusionHint(souls)),
    h('table', { class: 'souls' },
      h('thead', {}, h('tr', {}, h('th', {}, h('span', { class: 'sr-only' }, 'Fundir')), h('th', {}, 'Alma'), h('th', {}, h('span', { class: 'sr-only' }, 'Ação')))),
      h('tbody', {},
        p.test_soul ? soulRow(p.test_soul, { test: true }) : null,
        souls.map((s) => soulRow(s, { active: s.id === p.active, stronger: !!worn && s.id !== worn.id && power(s) > power(worn) })))),
  ]);
}
