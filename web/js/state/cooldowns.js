// The rules' waits between actions, read against the player's own stamps. They are
// hints that grey buttons and count down: the server decides.

import { store, serverNow } from './store.js';
import { rules, cooldownOf } from './rules.js';

let lastLanded = -Infinity;

/** Notes an attack that the server has just accepted. */
export function attackLanded() { lastLanded = performance.now(); }

/** Milliseconds left of the common attack pause. */
export const attackPauseLeft = () => Math.max(0, lastLanded + rules.attack_pause_ms - performance.now());

// action → [label, stamp of the player (or of the store), applies?]; the seconds are
// the server's (rules.js).
const WAITS = {
  skill: ['Especial', (p) => p.last_skill],
  ultimate: ['Ultimate', (p) => p.last_ult],
  mine: ['Minerar', (p) => p.last_mine],
  charge: ['Ki', (p) => p.last_charge],
  train: ['Treino', () => store.lastTrain],
  rest: ['Descanso', (p) => p.rest_reward, (p) => !p.rest_at],
  claim_rest: ['Receber descanso', (p) => p.rest_at, (p) => !!p.rest_at],
  fragment: ['Fragmento', (p) => p.last_reward, (p) => p.admin],
  rescue: ['Resgate', (p) => p.last_rescue, (p) => p.medic],
};

/** Whole seconds left before `action` may be sent again (0 when ready); the attack pause not included. */
export function secondsLeft(action, player = store.player) {
  const wait = WAITS[action];
  if (!wait || !player) return 0;
  const stamp = wait[1](player);
  if (!stamp) return 0;
  return Math.max(0, Math.ceil(stamp + cooldownOf(action) - serverNow()));
}

/** [label, seconds left] of every wait that applies to the player now. */
export function cooldownList(player) {
  return Object.entries(WAITS)
    .filter(([, w]) => !w[2] || w[2](player))
    .map(([action, w]) => [w[0], secondsLeft(action, player)]);
}
