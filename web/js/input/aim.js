// Aiming an attack when the player has chosen no target: the nearest creature within
// the attack's reach is taken (and chosen, so the map shows it). Out of reach, the
// player is told which way and how far to walk instead of hearing "Fora de alcance"
// again and again. The reach is the server's number (rules.js).

import { store, enemies, findEnemy, select } from '../state/store.js';
import { rules, creatureKind, hitRange } from '../state/rules.js';
import { distance, compass } from '../state/map.js';
import { movement } from './movement.js';

/** How far an attack reaches, in map units. */
export const reachOf = (action) => rules.actions[action]?.range ?? hitRange();

const fmt = (m) => (Number.isInteger(m) || m >= 10 ? String(Math.round(m)) : m.toFixed(1).replace('.', ','));

/** The way from the player to a map point: "Fera pequena a 12 m a sudeste". */
export function wayTo(name, at, me = movement.position()) {
  return `${name} a ${fmt(distance(at, me))} m ${compass(me, at)}`;
}

/** A sentence on how to get within `reach` of a creature (or null when it is within it). */
export function closeIn(e, reach, me = movement.position()) {
  const d = distance(e, me);
  if (d <= reach) return null;
  return `${wayTo(creatureKind(e.kind).name, e, me)}: chegue ${fmt(d - reach)} m mais perto (o alcance é ${fmt(reach)} m).`;
}

function nearest(me) {
  let best = null;
  for (const e of enemies()) if (!best || distance(e, me) < distance(best, me)) best = e;
  return best;
}

/**
 * The fields of an attack, choosing the nearest creature when nothing is chosen.
 * Returns { fields } to strike, or { hint } with what to do when nothing can be struck.
 */
export function aim(action) {
  const sel = store.selection;
  if (sel?.type === 'player') return { fields: { target: sel.name } };
  const me = movement.position();
  if (sel?.type === 'enemy') return { fields: { id: sel.id } };
  const e = nearest(me);
  if (!e) {
    return { hint: store.player?.arena
      ? 'Na arena não há criaturas: escolha um jogador na aba Perto.'
      : 'Nenhuma criatura à vista: siga pelos corredores até uma área.' };
  }
  select({ type: 'enemy', id: e.id });
  const far = closeIn(e, reachOf(action), me);
  return far ? { hint: far } : { fields: { id: e.id } };
}

/** Whether the chosen creature is plainly beyond an attack's reach (a little slack for the glide). */
export function plainlyFar(action) {
  const sel = store.selection;
  if (sel?.type !== 'enemy') return null;
  const e = findEnemy(sel.id);
  return e ? closeIn(e, reachOf(action) + 0.5) && closeIn(e, reachOf(action)) : null;
}
