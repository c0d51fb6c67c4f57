// What the team and trade panels share: a panel of parts built once and refreshed in
// place, a one-field form that sends an action, a list that says when it is empty, and
// a small tag.

import { perform } from '../net/actions.js';
import { h } from '../ui/dom.js';
import { others } from '../state/store.js';

/** The panel's parts, built by the makers the first time (or when something replaced them). */
export function parts(el, ...makers) {
  if (el.children.length !== makers.length) el.replaceChildren(...makers.map((make) => make()));
  return el.children;
}

/**
 * A form of one text field that sends `action` with the trimmed text as `field`; the
 * field empties once the action went through.
 */
export function actionForm({ id, placeholder, label, action, field, buttonId, players = false }) {
  const input = h('input', { id, placeholder, autocomplete: 'off', 'aria-label': placeholder, list: players ? 'players-online' : undefined });
  return h('form', {
    class: 'inline-form',
    onsubmit: async (ev) => {
      ev.preventDefault();
      const value = input.value.trim();
      if (value && await perform(action, { [field]: value })) input.value = '';
    },
  }, input, h('button', { type: 'submit', id: buttonId }, label));
}

/** The names of the players online now, offered as the choices of the name fields. */
export function syncPlayerChoices() {
  const list = document.getElementById('players-online');
  const names = others().map((o) => o.name).sort().join('\n');
  if (!list || list.dataset.names === names) return;
  list.dataset.names = names;
  list.replaceChildren(...(names ? names.split('\n') : []).map((n) => h('option', { value: n })));
}

/** The items, each rendered, or a muted line saying there are none. */
export const listOr = (items, render, none) =>
  (items?.length ? render(items) : h('p', { class: 'muted small' }, none));

/** A small label beside a name; `good` marks a state to be glad of. */
export const tag = (text, good = false) => h('span', { class: good ? 'tag good' : 'tag' }, text);
