// The action bar. A button is shown only where its action can apply (the daily
// fragment for administrators, the arena while the configuration opens it, medic and
// rescue inside it), and greyed with a countdown while its action waits (cooldowns.js)
// or with the reason while the player cannot use it yet. A click still goes to the
// server, whose text tells any refusal.

import { store, subscribe, enemies, findEnemy } from '../state/store.js';
import { secondsLeft, attackPauseLeft } from '../state/cooldowns.js';
import { CRYSTAL, distance } from '../state/map.js';
import { kiOf } from '../state/rules.js';
import { ATTACKS } from '../net/actions.js';
import { movement } from '../input/movement.js';
import { reachOf } from '../input/aim.js';
import { GROUPS, run, mountCommandKeys } from '../input/commands.js';
import { h, setText, setAttr } from '../ui/dom.js';
import { formatDuration } from '../ui/time.js';
import { lastPaid } from './goals.js';

const touchScreen = () => document.body.classList.contains('touch');

const activeSoul = (p) => p.test_soul ?? p.souls?.find((s) => s.id === p.active) ?? null;
const short = (chip, text) => ({ chip, text });

// Ki that an action needs (the server's number): the button is greyed below it.
function needsKi(p, action) {
  const ki = kiOf(action);
  return p.energy < ki ? short(`Ki ${ki}`, `Precisa de ${ki} Ki`) : null;
}

// An attack with no creature within its reach (the chosen one, or any when none is chosen).
function outOfReach(action) {
  const sel = store.selection;
  if (sel?.type === 'player') return null;
  const me = movement.position();
  const list = sel?.type === 'enemy' ? [findEnemy(sel.id)].filter(Boolean) : enemies();
  if (!list.length) return sel ? null : short('sem alvo', 'Nenhuma criatura à vista');
  const d = Math.min(...list.map((e) => distance(e, me)));
  const reach = reachOf(action);
  return d > reach ? short(`${Math.round(d)} m`, `A criatura mais perto está a ${Math.round(d)} m; o alcance é ${reach} m`) : null;
}

// Why an action cannot apply yet, as a short chip on the button and a sentence in its
// title; null when nothing stands in the way but, perhaps, a cooldown.
const REASONS = {
  hit: () => outOfReach('hit'),
  skill: (p) => needsKi(p, 'skill') ?? outOfReach('skill'),
  ultimate: (p) => needsKi(p, 'ultimate') ?? outOfReach('ultimate'),
  rescue: (p) => (p.medic ? null : short('só médico', 'Só um médico resgata: ligue Médico')),
  mine: (p) => (distance(movement.position(), CRYSTAL) > CRYSTAL.r
    ? short('nos Cristais', 'Vá à zona de Cristais (canto inferior esquerdo do mapa)') : null),
  train: (p) => (activeSoul(p) ? null : short('sem alma', 'Equipe uma alma para treinar')),
  'transform-up': (p) => {
    const soul = activeSoul(p);
    if (!soul) return short('sem alma', 'Equipe uma alma');
    if (p.form >= 10) return short('máxima', 'Forma máxima');
    const need = 5 * p.form + 5;
    if (soul.level < need) return short(`nível ${need}`, `A forma ${p.form + 1} pede nível ${need} (treine${touchScreen() ? '' : ' com T'})`);
    return needsKi(p, 'transform');
  },
  'transform-down': (p) => (p.form > 0 ? null : short('base', 'Já na forma base')),
  cube: (p) => (p.coins < 500 ? short(`faltam ${500 - p.coins}`, `Faltam ${500 - p.coins} moedas: derrote criaturas ou minere`) : null),
  gem_cube: (p) => (p.gems < 20 ? short(`faltam ${20 - p.gems}`, `Faltam ${20 - p.gems} gemas: minere nos Cristais`) : null),
};

// Where an action can apply at all; elsewhere its button is not shown.
const SHOWN = {
  rescue: (p) => p.arena,
  medic: (p) => p.arena,
  arena: (p, config) => p.arena || !!config?.arena,
  fragment: (p) => p.admin,
  rest: (p) => !p.rest_at,
  claim_rest: (p) => !!p.rest_at,
};

/** Seconds (fractional) that an item still waits, and what else stands in its way. */
function waitOf(item) {
  const p = store.player;
  let left = secondsLeft(item.action, p);
  if (ATTACKS.has(item.action)) left = Math.max(left, attackPauseLeft() / 1000);
  const reason = REASONS[item.id ?? item.action]?.(p) ?? null;
  return { left, reason };
}

// ---- The bar ----

const buttons = [];

/** Shows the buttons that apply, greys the others with their wait or reason; touches the DOM only on change. */
function refreshButtons() {
  const p = store.player;
  if (!p) return;
  for (const { button, item, count, why } of buttons) {
    const shown = SHOWN[item.action]?.(p, store.config) ?? true;
    if (button.hidden === shown) button.hidden = !shown;
    if (!shown) continue;
    const { left, reason } = waitOf(item);
    const waiting = left > 0;
    setAttr(button, 'aria-disabled', waiting || reason ? 'true' : null);
    setAttr(button, 'data-wait', waiting ? 'cooldown' : reason ? 'reason' : null);
    setText(count, left >= 1 ? formatDuration(left) : '');
    setText(why, !waiting && reason ? reason.chip : '');
    const paid = lastPaid(item.action);
    setAttr(button, 'title', reason ? reason.text
      : [waiting && left >= 1 ? `Espera: ${formatDuration(left)}` : '', item.hint && !touchScreen() ? `Tecla ${item.hint}` : '',
        paid ? `da última vez: ${paid}` : ''].filter(Boolean).join(' · ') || null);
  }
}

export function mountActions(el) {
  const toggles = [];
  el.replaceChildren(...GROUPS.map(([title, items]) => h('div', { class: 'action-group' },
    h('h3', {}, title),
    h('div', { class: 'buttons' }, items.map((item) => {
      // The name is the label alone; the key, the countdown and the reason are shown beside
      // it and told as the key shortcut and the description (the title).
      const count = h('span', { class: 'countdown', 'aria-hidden': 'true' });
      const why = h('span', { class: 'why', 'aria-hidden': 'true' });
      const button = h('button', {
        type: 'button', class: item.toggle ? 'toggle' : '', dataset: { action: item.id ?? item.action },
        'aria-keyshortcuts': item.hint,
        title: item.hint ? `Tecla ${item.hint}` : undefined, onclick: () => run(item),
      }, item.label, item.hint ? h('kbd', { 'aria-hidden': 'true' }, item.hint) : null, count, why);
      if (item.toggle) toggles.push([button, item.toggle]);
      buttons.push({ button, item, count, why });
      return button;
    })))));

  mountCommandKeys();
  subscribe(() => {
    for (const [button, field] of toggles) setAttr(button, 'aria-pressed', String(!!store.player?.[field]));
    refreshButtons();
  });
  setInterval(refreshButtons, 100);
}
