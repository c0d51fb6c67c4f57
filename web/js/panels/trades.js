// Soul trades between two players. Offers and confirmations carry the revision of the
// offers we last saw; when it moved on, the server says so and the next picture
// catches up. The card says where the trade stands in words, and each soul's power.

import { store } from '../state/store.js';
import { describeSoul, modelID } from '../state/catalogue.js';
import { soulPower } from '../draw/heroes.js';
import { perform } from '../net/actions.js';
import { h, renderOnChange } from '../ui/dom.js';
import { actionForm, listOr, parts, tag, syncPlayerChoices } from './panels.js';

const chosen = new Map();

const currentRev = (id) => store.snapshot?.trades?.find((t) => t.id === id)?.rev ?? 0;
const power = (soul) => Math.round(soulPower(soul, store.config));
const withPower = (soul) => `${describeSoul(soul)} · poder ${power(soul)}`;

function offered(id, detail) {
  if (!id) return h('div', { class: 'muted small' }, 'nada ainda');
  // An offer whose soul has left its owner (fused, say) shows no soul: the swap would fail.
  if (!detail) return h('div', { class: 'muted small' }, 'a alma oferecida não existe mais');
  return h('div', { class: 'offer-soul', dataset: { model: modelID(detail) } },
    h('span', {}, describeSoul(detail)),
    h('span', { class: 'offer-power' }, `poder ${power(detail)}`));
}

function offerBox(title, id, detail, accepted, side) {
  return h('div', { class: 'offer', dataset: { side } },
    h('div', { class: 'muted small' }, title, accepted ? tag('confirmou', true) : null),
    offered(id, detail));
}

/** Where the trade stands, for this side. */
function stage(t, mineIsA, partner) {
  const mine = mineIsA ? t.offer_a : t.offer_b;
  const theirs = mineIsA ? t.offer_b : t.offer_a;
  const iAccepted = mineIsA ? t.accept_a : t.accept_b;
  const theyAccepted = mineIsA ? t.accept_b : t.accept_a;
  if (!mine && !theirs) return 'Cada um oferece uma alma; depois os dois confirmam.';
  if (!mine) return `${partner} já ofereceu: escolha a sua alma e ofereça.`;
  if (!theirs) return `Esperando ${partner} oferecer uma alma.`;
  if (iAccepted && !theyAccepted) return `Você confirmou; falta ${partner} confirmar.`;
  if (theyAccepted && !iAccepted) return `${partner} confirmou: confirme para trocar.`;
  return 'As duas ofertas estão feitas: confirme para trocar. Uma nova oferta pede nova confirmação.';
}

function tradeCard(t, me, souls) {
  const mineIsA = t.a === me;
  const partner = mineIsA ? t.b : t.a;
  const offerable = souls.filter((s) => s.id !== store.player.active);
  const select = h('select', {
    'aria-label': 'Alma a oferecer', onchange: (ev) => chosen.set(t.id, ev.target.value),
  }, offerable.map((s) => h('option', { value: s.id }, withPower(s))));
  if (chosen.has(t.id) && offerable.some((s) => s.id === chosen.get(t.id))) select.value = chosen.get(t.id);
  const both = t.offer_a && t.offer_b;

  return h('div', { class: 'trade card-inner', dataset: { tradeId: t.id, rev: t.rev } },
    h('h3', {}, `Troca com ${partner}`),
    h('p', { class: 'muted small trade-stage' }, stage(t, mineIsA, partner)),
    h('div', { class: 'offers' },
      offerBox('Você oferece', mineIsA ? t.offer_a : t.offer_b, mineIsA ? t.detail_a : t.detail_b, mineIsA ? t.accept_a : t.accept_b, 'mine'),
      offerBox(`${partner} oferece`, mineIsA ? t.offer_b : t.offer_a, mineIsA ? t.detail_b : t.detail_a, mineIsA ? t.accept_b : t.accept_a, 'theirs')),
    h('div', { class: 'inline-form' },
      offerable.length ? select : h('span', { class: 'muted small' }, 'Nenhuma alma livre (a ativa não pode ser trocada).'),
      h('button', {
        type: 'button', dataset: { tradeAction: 'offer' }, disabled: !offerable.length,
        onclick: () => perform('trade_offer', { target: t.id, rev: currentRev(t.id), id: select.value }),
      }, 'Oferecer')),
    h('div', { class: 'buttons' },
      h('button', {
        type: 'button', class: 'primary', dataset: { tradeAction: 'confirm' }, disabled: !both,
        title: both ? undefined : 'Os dois lados precisam oferecer',
        onclick: () => perform('trade_confirm', { target: t.id, rev: currentRev(t.id) }),
      }, 'Confirmar'),
      h('button', {
        type: 'button', class: 'danger', dataset: { tradeAction: 'cancel' },
        onclick: () => perform('trade_cancel', { target: t.id }),
      }, 'Cancelar')));
}

const openForm = () => h('div', { class: 'trade-open' },
  h('p', { class: 'muted small' }, 'Uma troca por vez: cada lado oferece uma alma (a ativa não) e os dois confirmam.'),
  actionForm({
    id: 'trade-partner', placeholder: 'nome do jogador', label: 'Abrir troca', action: 'trade_create', field: 'target',
    buttonId: 'trade-open', players: true,
  }));

export function renderTrades(el) {
  const p = store.player;
  if (!p) return;
  const [form, list] = parts(el, openForm, () => h('div', { id: 'trade-list', class: 'tab-panel' }));
  const trades = store.snapshot?.trades ?? [];
  const souls = p.souls ?? [];
  form.hidden = trades.length > 0;
  syncPlayerChoices();
  renderOnChange(list, JSON.stringify([trades, souls, p.active, store.config?.powers]), () => listOr(trades,
    (all) => all.map((t) => tradeCard(t, p.name, souls)), 'Nenhuma troca em andamento.'));
}
