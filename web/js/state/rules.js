// The game's numbers as the server publishes them (GET /api/rules): each action's Ki,
// cooldown and reach, the attack pause, the spawn protection, the online window and the
// creature kinds. Read once (net/sheet.js) before anything counts down or draws; the client keeps no
// copy of its own, so a changed rule on the server is a changed number here.

import { CREATURE_LOOKS } from './catalogue.js';

export const rules = {
  actions: {},
  attack_pause_ms: 0,
  spawn_protection: 0,
  online_window: 0,
  creatures: [],
};

/** Takes the sheet as the server sent it (net/sheet.js fetches it). */
export function setRules(sheet) {
  Object.assign(rules, sheet);
  return rules;
}

/** The reach of a plain hit: also the reach of any action whose row names none. */
export const hitRange = () => rules.actions.hit?.range ?? 0;

/** An action's own cooldown in seconds (0 when it has none). */
export const cooldownOf = (action) => rules.actions[action]?.cooldown ?? 0;

/** The Ki an action takes (0 when it takes none). */
export const kiOf = (action) => rules.actions[action]?.ki ?? 0;

/**
 * A creature kind as drawn and named: the server's row (name, health, wind-up, boss)
 * with the client's looks. A kind this client does not know is drawn as the last one.
 */
export function creatureKind(kind) {
  const last = rules.creatures.length - 1;
  const i = rules.creatures[kind] ? kind : last;
  const looks = CREATURE_LOOKS[i] ?? CREATURE_LOOKS[CREATURE_LOOKS.length - 1];
  return { ...rules.creatures[i], ...looks };
}
