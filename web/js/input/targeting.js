// Choosing targets from the keyboard and after a kill: R picks the nearest creature
// (again: the next nearest), and when the chosen creature falls the nearest one
// left is offered over the map.

import { store, subscribe, enemies, select } from '../state/store.js';
import { creatureKind } from '../state/rules.js';
import { distance } from '../state/map.js';
import { movement } from './movement.js';
import { setText } from '../ui/dom.js';

const OFFER_MS = 6000;
let offered = null;
let offerTimer = 0;
let lastSelection = null;

const el = () => document.getElementById('next-target');

function byDistance() {
  const me = movement.position();
  return [...enemies()].sort((a, b) => distance(a, me) - distance(b, me));
}

/** Selects the nearest creature, or the next nearest when the nearest is already chosen. */
export function targetNearest() {
  const list = byDistance();
  if (!list.length) return;
  const current = store.selection?.type === 'enemy' ? store.selection.id : null;
  const i = list.findIndex((e) => e.id === current);
  const next = i === -1 ? list[0] : list[(i + 1) % list.length];
  select({ type: 'enemy', id: next.id });
}

function hideOffer() {
  offered = null;
  clearTimeout(offerTimer);
  el().hidden = true;
}

function offer() {
  const next = byDistance()[0];
  if (!next) return;
  offered = next.id;
  const kind = creatureKind(next.kind);
  setText(el().querySelector('[data-next-name]'), `${kind.name} · ${Math.round(distance(next, movement.position()))} m`);
  el().hidden = false;
  clearTimeout(offerTimer);
  offerTimer = setTimeout(hideOffer, OFFER_MS);
}

export function mountTargeting() {
  el().addEventListener('click', () => {
    if (offered && enemies().some((e) => e.id === offered)) select({ type: 'enemy', id: offered });
    hideOffer();
  });
  subscribe((reason) => {
    const sel = store.selection;
    // The chosen creature left the picture: it fell (or walked out of sight).
    if (reason === 'state' && lastSelection?.type === 'enemy' && !sel && !enemies().some((e) => e.id === lastSelection.id)) offer();
    if (sel && offered) hideOffer();
    lastSelection = sel;
  });
}
