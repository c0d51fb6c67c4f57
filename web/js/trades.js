// Soul trades between two players. Offers and confirmations carry the revision
// we last saw; when it moved on, the server says so and the next poll catches up.

import { store } from './store.js';
import { describeSoul, modelID } from './catalogue.js';
import { perform } from './actions.js';
import { h, renderOnChange } from './dom.js';
import { actionForm, listOr, parts, tag } from './panels.js';

const chosen = new Map();

const currentRev = (id) => store.snapshot?.trades?.find((t) => t.id === id)?.rev ?? 0;

function offerBox(title, detail, accepted, side) {
  return h('div', { class: 'offer', dataset: { side } },
    h('div', { class: 'muted small' }, title, accepted ? tag('confirmou', true) : null),
    detail
      ? h('div', { class: 'offer-soul' }, describeSoul(detail), h('span', { class: 'muted small' }, ` #${modelID(detail)}`))
      : h('div', { class: 'muted' }, '—'));
}

function tradeCard(t, me, souls) {
  const mineIsA = t.a === me;
  const partner = mineIsA ? t.b : t.a;
  const offerable = souls.filter((s) => s.id !== store.player.active);
  const select = h('select', {
    'aria-label': 'Alma a oferecer', onchange: (ev) => chosen.set(t.id, ev.target.value),
  }, offerable.map((s) => h('option', { value: s.id }, describeSoul(s))));
  if (chosen.has(t.id) && offerable.some((s) => s.id === chosen.get(t.id))) select.value = chosen.get(t.id);

  return h('div', { class: 'trade card-inner', dataset: { tradeId: t.id, rev: t.rev } },
    h('div', { class: 'panel-head' },
      h('h3', {}, `Troca com ${partner}`),
      h('span', { class: 'muted small' }, `revisão ${t.rev}`)),
    h('div', { class: 'offers' },
      offerBox('Você oferece', mineIsA ? t.detail_a : t.detail_b, mineIsA ? t.accept_a : t.accept_b, 'mine'),
      offerBox(`${partner} oferece`, mineIsA ? t.detail_b : t.detail_a, mineIsA ? t.accept_b : t.accept_a, 'theirs')),
    h('div', { class: 'inline-form' },
      offerable.length ? select : h('span', { class: 'muted small' }, 'Nenhuma alma livre (a ativa não pode ser trocada).'),
      h('button', {
        type: 'button', dataset: { tradeAction: 'offer' }, disabled: !offerable.length,
        onclick: () => perform('trade_offer', { target: t.id, rev: currentRev(t.id), id: select.value }),
      }, 'Oferecer')),
    h('div', { class: 'buttons' },
      h('button', {
        type: 'button', class: 'primary', dataset: { tradeAction: 'confirm' },
        onclick: () => perform('trade_confirm', { target: t.id, rev: currentRev(t.id) }),
      }, 'Confirmar'),
      h('button', {
        type: 'button', class: 'danger', dataset: { tradeAction: 'cancel' },
        onclick: () => perform('trade_cancel', { target: t.id }),
      }, 'Cancelar')));
}

const openForm = () => actionForm({
  id: 'trade-partner', placeholder: 'nome do jogador', label: 'Abrir troca', action: 'trade_create', field: 'target',
  buttonId: 'trade-open',
});

export function renderTrades(el) {
  const p = store.player;
  if (!p) return;
  const [, list] = parts(el, openForm, () => h('div', { id: 'trade-list' }));
  const trades = store.snapshot?.trades ?? [];
  const souls = p.souls ?? [];
  renderOnChange(list, JSON.stringify([trades, souls, p.active]), () => listOr(trades,
    (all) => all.map((t) => tradeCard(t, p.name, souls)), 'Nenhuma troca em andamento.'));
}
