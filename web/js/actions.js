// Sending actions, and the action bar with its keyboard shortcuts.

import { api } from './api.js';
import { store, subscribe, applyPlayer, syncClock, serverNow } from './store.js';
import { attackFields, selectedPlayer } from './targets.js';
import { movement } from './movement.js';
import { onKey } from './keys.js';
import { h } from './dom.js';
import { toast, toastError } from './toast.js';

// Stamps that an action sets to the server's current second: they tell us the server clock.
const STAMPS = {
  mine: 'last_mine', charge: 'last_charge', skill: 'last_skill', ultimate: 'last_ult',
  fragment: 'last_reward', rest: 'rest_at', claim_rest: 'rest_reward', rescue: 'last_rescue',
};

const GAINS = [['coins', 'moedas'], ['gems', 'gemas'], ['fragments', 'fragmentos']];

function reportGains(before, after) {
  if (!before) return;
  const parts = [];
  for (const [key, word] of GAINS) {
    const diff = (after[key] ?? 0) - (before[key] ?? 0);
    if (diff) parts.push(`${diff > 0 ? '+' : '−'}${Math.abs(diff)} ${word}`);
  }
  const souls = (after.souls?.length ?? 0) - (before.souls?.length ?? 0);
  if (souls) parts.push(`${souls > 0 ? '+' : '−'}${Math.abs(souls)} alma${Math.abs(souls) > 1 ? 's' : ''}`);
  if (parts.length) toast(parts.join(' · '), 'ok');
}

/** Sends one action; a refusal is shown with the server's text and yields null. */
export async function perform(action, fields = {}) {
  const before = store.player;
  try {
    const reply = await api.action(action, fields);
    if (STAMPS[action]) syncClock(reply.player[STAMPS[action]]);
    if (action === 'train') store.lastTrain = Math.floor(serverNow());
    applyPlayer(reply.player);
    movement.reconcile(reply.player);
    reportGains(before, reply.player);
    return reply;
  } catch (err) {
    if (err.status !== 401) toastError(err);
    return null;
  }
}

const AIM_HINT = 'Escolha um alvo: clique numa criatura ou num jogador';

const GROUPS = [
  ['Combate', [
    { action: 'hit', label: 'Golpe', key: 'Digit1', alt: 'Space', hint: '1', aim: true },
    { action: 'skill', label: 'Especial', key: 'Digit2', hint: '2', aim: true },
    { action: 'ultimate', label: 'Ultimate', key: 'Digit3', hint: '3', aim: true },
    { action: 'rescue', label: 'Resgatar', key: 'KeyF', hint: 'F', rescue: true },
  ]],
  ['Recursos', [
    { action: 'mine', label: 'Minerar', key: 'KeyM', hint: 'M' },
    { action: 'train', label: 'Treinar', key: 'KeyT', hint: 'T' },
    { action: 'charge', label: 'Ki', key: 'KeyC', hint: 'C' },
    { action: 'rest', label: 'Descansar' },
    { action: 'claim_rest', label: 'Receber descanso' },
  ]],
  ['Forma e modos', [
    { action: 'transform', id: 'transform-up', label: 'Forma +', key: 'KeyE', hint: 'E', fields: { value: true } },
    { action: 'transform', id: 'transform-down', label: 'Forma −', key: 'KeyQ', hint: 'Q', fields: { value: false } },
    { action: 'pvp', label: 'PvP', toggle: 'pvp' },
    { action: 'arena', label: 'Arena', toggle: 'arena' },
    { action: 'medic', label: 'Médico', toggle: 'medic' },
  ]],
  ['Almas', [
    { action: 'cube', label: 'Cubo · 500 moedas' },
    { action: 'gem_cube', label: 'Cubo de gemas · 20' },
    { action: 'fragment', label: 'Fragmento diário' },
  ]],
];

function fieldsFor(item) {
  if (item.aim) {
    const fields = attackFields();
    if (!fields) toast(AIM_HINT);
    return fields;
  }
  if (item.rescue) {
    const name = selectedPlayer();
    if (!name) toast('Escolha o jogador caído a resgatar');
    return name ? { target: name } : null;
  }
  if (item.toggle) return { value: !store.player?.[item.toggle] };
  return item.fields ?? {};
}

function run(item) {
  const fields = fieldsFor(item);
  if (fields) perform(item.action, fields);
}

export function mountActions(el) {
  const toggles = [];
  el.replaceChildren(...GROUPS.map(([title, items]) => h('div', { class: 'action-group' },
    h('h3', {}, title),
    h('div', { class: 'buttons' }, items.map((item) => {
      const button = h('button', {
        type: 'button', class: item.toggle ? 'toggle' : '', dataset: { action: item.id ?? item.action },
        title: item.hint ? `Tecla ${item.hint}` : undefined, onclick: () => run(item),
      }, item.label, item.hint ? h('kbd', {}, item.hint) : null);
      if (item.toggle) toggles.push([button, item.toggle]);
      return button;
    })))));

  for (const [, items] of GROUPS) {
    for (const item of items) {
      if (item.key) onKey(item.key, () => run(item));
      if (item.alt) onKey(item.alt, () => run(item));
    }
  }
  subscribe(() => {
    for (const [button, field] of toggles) button.setAttribute('aria-pressed', String(!!store.player?.[field]));
  });
}
