// The rules' waits between actions, read against the player's own stamps. They are
// hints that grey buttons and count down: the server decides.

import { store, serverNow } from './store.js';

/** The pause between two landed attacks of any kind, in ms. */
export const ATTACK_PAUSE_MS = 800;

let lastLanded = -Infinity;

/** Notes an attack that the server has just accepted. */
export function attackLanded() { lastLanded = performance.now(); }

/** Milliseconds left of the common attack pause. */
export const attackPauseLeft = () => Math.max(0, lastLanded + ATTACK_PAUSE_MS - performance.now());

// action → [label, stamp of the player (or of the store), seconds, applies?]
const WAITS = {
  skill: ['Especial', (p) => p.last_skill, 15],
  ultimate: ['Ultimate', (p) => p.last_ult, 60],
  mine: ['Minerar', (p) => p.last_mine, 20],
  charge: ['Ki', (p) => p.last_charge, 3],
  train: ['Treino', () => store.lastTrain, 15],
  rest: ['Descanso', (p) => p.rest_reward, 43200, (p) => !p.rest_at],
  claim_rest: ['Receber descanso', (p) => p.rest_at, 1800, (p) => !!p.rest_at],
  fragment: ['Fragmento', (p) => p.last_reward, 86400, (p) => p.admin],
  rescue: ['Resgate', (p) => p.last_rescue, 5, (p) => p.medic],
};

/** Whole seconds left before `action` may be sent again (0 when ready); the attack pause not included. */
export function secondsLeft(action, player = store.player) {
  const wait = WAITS[action];
  if (!wait || !player) return 0;
  const stamp = wait[1](player);
  if (!stamp) return 0;
  return Math.max(0, Math.ceil(stamp + wait[2] - serverNow()));
}

/** [label, seconds left] of every wait that applies to the player now. */
export function cooldownList(player) {
  return Object.entries(WAITS)
    .filter(([, w]) => !w[3] || w[3](player))
    .map(([action, w]) => [w[0], secondsLeft(action, player)]);
}
