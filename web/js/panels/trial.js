// Administrators may play any model at any level with a test soul.

import { store } from '../state/store.js';
import { decodeModel, rarityName, MODEL_COUNT, MAX_LEVEL } from '../state/catalogue.js';
import { perform } from '../net/actions.js';
import { h } from '../ui/dom.js';

function preview(model) {
  if (!Number.isInteger(model) || model < 0 || model >= MODEL_COUNT) return '—';
  const m = decodeModel(model);
  return `${m.hero} · ${rarityName(m.rarity)} · ${m.variant}`;
}

export function mountTrial(el) {
  const model = h('input', { id: 'trial-model', type: 'number', min: 0, max: MODEL_COUNT - 1, value: 0, step: 1 });
  const level = h('input', { id: 'trial-level', type: 'number', min: 1, max: MAX_LEVEL, value: MAX_LEVEL, step: 1 });
  const shows = h('p', { class: 'muted small', id: 'trial-preview' }, preview(0));
  model.addEventListener('input', () => { shows.textContent = preview(model.valueAsNumber); });

  el.replaceChildren(
    h('h3', {}, 'Alma de teste'),
    h('p', { class: 'muted small' }, `Qualquer modelo (0 a ${MODEL_COUNT - 1}) em qualquer nível (1 a ${MAX_LEVEL}). Some ao descansar ou sair.`),
    h('div', { class: 'grid2' }, h('label', {}, 'Modelo', model), h('label', {}, 'Nível', level)),
    shows,
    h('div', { class: 'buttons' },
      h('button', {
        type: 'button', class: 'primary', id: 'trial-on',
        onclick: () => perform('trial', { value: true, rev: model.valueAsNumber | 0, level: level.valueAsNumber | 0 }),
      }, 'Ativar teste'),
      h('button', { type: 'button', id: 'trial-off', onclick: () => perform('trial', { value: false }) }, 'Encerrar teste')));
}

export const trialAllowed = () => !!(store.player?.admin || store.player?.owner);
