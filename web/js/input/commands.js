// The commands of play: the actions that the bar and the touch buttons offer, with
// their keys, the fields each one needs (aimed, a rescue's target, a toggle's new
// value), and a held attack key that strikes again as soon as the attack pause allows.
// A command becomes an intent (intents.js); main.js sends it.

import { store } from '../state/store.js';
import { selectedPlayer } from '../state/targets.js';
import { attackPauseLeft } from '../state/cooldowns.js';
import { rules } from '../state/rules.js';
import { onKey, isTyping } from './keys.js';
import { targetNearest } from './targeting.js';
import { aim, plainlyFar } from './aim.js';
import { act, notice, say } from './intents.js';

const REPEAT_MARGIN_MS = 15;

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
    if (!name) say('Escolha o jogador caído a resgatar');
    return name ? { target: name } : null;
  }
  if (item.toggle) return { value: !store.player?.[item.toggle] };
  return item.fields ?? {};
}

export function run(item) {
  const fields = fieldsFor(item);
  return fields ? act(item.action, fields) : Promise.resolve(null);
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

/** The keys of the commands: one press each, the attack while held, R for the nearest creature. */
export function mountCommandKeys() {
  for (const [, items] of GROUPS) {
    for (const item of items) if (item.key && !item.hold) onKey(item.key, () => run(item));
  }
  mountHeldKeys();
  onKey('KeyR', targetNearest);
}
