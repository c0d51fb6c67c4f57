// Sending actions. A reply updates the own player and the server clock here; what the
// page makes of it (the character's position, the numbers and sounds, the guide's
// steps) is left to the hooks that main.js connects, so that this room knows nothing
// of what is drawn or shown.

import { api } from './api.js';
import { store, applyPlayer, syncClock, serverNow } from '../state/store.js';
import { attackLanded } from '../state/cooldowns.js';

// Stamps that an action sets to the server's current second: they tell us the server clock.
const STAMPS = {
  mine: 'last_mine', charge: 'last_charge', skill: 'last_skill', ultimate: 'last_ult',
  fragment: 'last_reward', rest: 'rest_at', claim_rest: 'rest_reward', rescue: 'last_rescue',
};
export const ATTACKS = new Set(['hit', 'skill', 'ultimate']);

const hooks = {
  /** An accepted action: the player before it and the one that the reply carries. */
  accepted: (_action, _fields, _before, _after) => {},
  /** A refused one (not a refused session): the error carries the server's text. */
  refused: (_action, _fields, _err) => {},
};

export function connectActions({ accepted, refused }) {
  hooks.accepted = accepted;
  hooks.refused = refused;
}

/** Sends one action; a refusal is handed to the refused hook and yields null. */
export async function perform(action, fields = {}) {
  const before = store.player;
  try {
    const reply = await api.action(action, fields);
    if (STAMPS[action]) syncClock(reply.player[STAMPS[action]]);
    if (action === 'train') store.lastTrain = Math.floor(serverNow());
    if (ATTACKS.has(action)) attackLanded();
    applyPlayer(reply.player);
    hooks.accepted(action, fields, before, reply.player);
    return reply;
  } catch (err) {
    if (err.status !== 401) hooks.refused(action, fields, err);
    return null;
  }
}
