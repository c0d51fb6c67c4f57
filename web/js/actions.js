// Sending actions, and the action bar with its keyboard shortcuts. A button is shown
// only where its action can apply (the daily fragment for administrators, the arena
// while the configuration opens it, medic and rescue inside it), and greyed with a
// countdown while its action waits (cooldowns.js) or with the reason while the player
// cannot use it yet. A click still goes to the server, whose text tells any refusal.
// A held attack key strikes again as soon as the attack pause allows.

import { api } from './api.js';
import { store, subscribe, applyPlayer, syncClock, serverNow, enemies, findEnemy } from './store.js';
import { selectedPlayer } from './targets.js';
import { movement } from './movement.js';
import { onKey, isTyping } from './keys.js';
import { h, setText, setAttr } from './dom.js';
import { toast, toastError, notice } from './toast.js';
import { reportAction } from './feedback.js';
import { attackLanded, attackPauseLeft, secondsLeft } from './cooldowns.js';
import { targetNearest } from './targeting.js';
import { aim, plainlyFar, reachOf } from './aim.js';
import { explainRefusal } from './explain.js';
import { lastPaid } from './goals.js';

const touchScreen = () => document.body.classList.contains('touch');
import { play } from './sound.js';
import { emit } from './events.js';
import { formatDuration } from './time.js';
import { CRYSTAL, distance } from './map.js';
import { rules, kiOf } from './rules.js';

// Stamps that an action sets to the server's current second: they tell us the server clock.
const STAMPS = {
  mine: 'last_mine', charge: 'last_charge', skill: 'last_skill', ultimate: 'last_ult',
  fragment: 'last_reward', rest: 'rest_at', claim_rest: 'rest_reward', rescue: 'last_rescue',
};
const ATTACKS = new Set(['hit', 'skill', 'ultimate']);
const REPEAT_MARGIN_MS = 15;

/** Sends one action; a refusal is shown with the server's text and yields null. */
export async function perform(action, fields = {}) {
  const before = store.player;
  try {
    const reply = await api.action(action, fields);
    if (STAMPS[action]) syncClock(reply.player[STAMPS[action]]);
    if (action === 'train') store.lastTrain = Math.floor(serverNow());
    if (ATTACKS.has(action)) attackLanded();
    applyPlayer(reply.player);
    movement.reconcile(reply.player);
    reportAction(action, fields, before, reply.player);
    emit('action', { action, fields, before, after: reply.player });
    return reply;
  } catch (err) {
    if (err.status !== 401) {
      toastError(err, explainRefusal(action, fields, err.message));
      play('error');
    }
    return null;
  }
}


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

export const GROUPS = [
  ['Combate', [
    { action: 'hit', label: 'Golpe', key: 'Digit1', alt: 'Space', hint: '1', aim: true, hold: true },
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
    const { fields, hint } = aim(item.action);
    if (hint) notice('aim', hint);
    return fields ?? null;
  }
  if (item.rescue) {
    const name = selectedPlayer();
    if (!name) toast('Escolha o jogador caído a resgatar');
    return name ? { target: name } : null;
  }
  if (item.toggle) return { value: !store.player?.[item.toggle] };
  return item.fields ?? {};
}

export function run(item) {
  const fields = fieldsFor(item);
  return fields ? perform(item.action, fields) : Promise.resolve(null);
}

/** Seconds (fractional) that an item still waits, and what else stands in its way. */
function waitOf(item) {
  const p = store.player;
  let left = secondsLeft(item.action, p);
  if (ATTACKS.has(item.action)) left = Math.max(left, attackPauseLeft() / 1000);
  const reason = REASONS[item.id ?? item.action]?.(p) ?? null;
  return { left, reason };
}

// ---- Held attack: strikes while any holder (a key, a touch button) holds it. ----

const HIT = GROUPS[0][1][0];
const holders = new Set();
let striking = false;

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

async function strikeWhileHeld() {
  if (striking) return;
  striking = true;
  try {
    while (holders.size) {
      const wait = attackPauseLeft();
      if (wait > 0) { await pause(wait + REPEAT_MARGIN_MS); continue; }
      // Nothing within reach: the way to go, updated as the player walks, and no refusals.
      const { fields, hint } = aim(HIT.action);
      const far = fields ? plainlyFar(HIT.action) : null;
      if (!fields || far) {
        notice('aim', hint ?? far);
        await pause(150);
        continue;
      }
      // A refused strike (out of reach, say) is tried again after one pause.
      if (!(await run(HIT))) await pause(rules.attack_pause_ms);
    }
  } finally {
    striking = false;
  }
}

export function holdAttack(holder, on) {
  if (on) holders.add(holder);
  else holders.delete(holder);
  if (on) strikeWhileHeld();
}

function mountHeldKeys() {
  for (const code of [HIT.key, HIT.alt]) {
    window.addEventListener('keydown', (ev) => {
      if (ev.code !== code || ev.ctrlKey || ev.metaKey || ev.altKey || isTyping(ev)) return;
      if (document.getElementById('game').hidden) return;
      ev.preventDefault();
      if (!ev.repeat) holdAttack(code, true);
    });
    window.addEventListener('keyup', (ev) => { if (ev.code === code) holdAttack(code, false); });
  }
  window.addEventListener('blur', () => holders.clear());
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

  for (const [, items] of GROUPS) {
    for (const item of items) if (item.key && !item.hold) onKey(item.key, () => run(item));
  }
  mountHeldKeys();
  onKey('KeyR', targetNearest);
  subscribe(() => {
    for (const [button, field] of toggles) setAttr(button, 'aria-pressed', String(!!store.player?.[field]));
    refreshButtons();
  });
  setInterval(refreshButtons, 100);
}
