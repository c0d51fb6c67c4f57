// The creatures and players in sight; choosing one sets the target.

import { store, enemies, others, select, isDowned } from '../state/store.js';
import { creatureKind } from '../state/rules.js';
import { distance } from '../state/map.js';
import { movement } from '../input/movement.js';
import { teamColor } from '../draw/colors.js';
import { h, setText, syncList } from '../ui/dom.js';

const isSelected = (type, key) => store.selection?.type === type
  && (type === 'enemy' ? store.selection.id === key : store.selection.name === key);

// Words between the parts of a row for a screen reader ("…, HP 25/25, a 14 m"); the eye has the layout.
const sep = (word) => h('span', { class: 'sr-only' }, word ? `, ${word} ` : ', ');

function enemyRow(e, self) {
  const kind = creatureKind(e.kind);
  return h('button', {
    type: 'button', class: 'row-button', dataset: { enemyId: e.id, hp: e.hp },
    'aria-pressed': String(isSelected('enemy', e.id)),
    onclick: () => select({ type: 'enemy', id: e.id }),
  },
  h('span', { class: 'dot', style: `background:${kind.color}` }),
  h('span', { class: 'grow' }, kind.name, h('span', { class: 'muted small' }, ` nº ${e.id.replace(/^\D+/, '')}`), e.casting ? [sep(''), h('span', { class: 'tag warn' }, 'golpe!')] : null),
  sep('HP'), h('span', { class: 'hp-text' }, `${e.hp}/${e.max_hp}`),
  sep('a'), h('span', { class: 'muted small' }, `${Math.round(distance(e, self))} m`));
}

function playerRow(o, self) {
  return h('button', {
    type: 'button', class: 'row-button', dataset: { playerName: o.name },
    'aria-pressed': String(isSelected('player', o.name)),
    onclick: () => select({ type: 'player', name: o.name }),
  },
  h('span', { class: 'dot', style: `background:${teamColor(o.team)}` }),
  h('span', { class: 'grow' }, o.name,
    h('span', { class: 'muted small' }, ` ${o.hero} nv ${o.level}`),
    isDowned(o) ? [sep(''), h('span', { class: 'tag warn' }, 'caído')] : null,
    o.medic ? [sep(''), h('span', { class: 'tag' }, 'médico')] : null,
    o.pvp ? [sep(''), h('span', { class: 'tag' }, 'PvP')] : null),
  sep(''), h('span', { class: 'hp-text' }, `${o.hp} HP`),
  sep('a'), h('span', { class: 'muted small' }, `${Math.round(distance(o, self))} m`));
}

let lists = null;

function mount(el) {
  const heading = (text) => h('h3', {}, text);
  lists = {
    enemyTitle: heading(''), enemies: h('div', { class: 'list', id: 'nearby-enemies' }),
    playerTitle: heading(''), players: h('div', { class: 'list', id: 'nearby-players' }),
  };
  el.replaceChildren(lists.enemyTitle, lists.enemies, lists.playerTitle, lists.players);
}

function showEmpty(list, text) {
  if (list.firstElementChild?.dataset.empty !== undefined && list.children.length === 1) return;
  list.replaceChildren(h('p', { class: 'muted small', dataset: { empty: '' } }, text));
}

export function renderNearby(el) {
  if (!store.player) return;
  if (!lists || !el.contains(lists.enemies)) mount(el);
  const self = movement.position();
  // A steady order (the server's roster, names for players): rows never jump under the pointer.
  const foes = enemies();
  const people = [...others()].sort((a, b) => a.name.localeCompare(b.name));

  setText(lists.enemyTitle, `Criaturas (${foes.length})`);
  setText(lists.playerTitle, `Jogadores (${people.length})`);
  if (foes.length) syncList(lists.enemies, foes, (e) => e.id, (e) => enemyRow(e, self));
  else showEmpty(lists.enemies, 'Nenhuma criatura à vista.');
  if (people.length) syncList(lists.players, people, (o) => o.name, (o) => playerRow(o, self));
  else showEmpty(lists.players, 'Ninguém por perto.');
}
