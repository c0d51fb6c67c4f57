// What the chosen target means for the request fields of an action.

import { store } from './store.js';

/** Fields that aim an attack: a creature by "id", a player by "target"; null when nothing is chosen. */
export function attackFields() {
  const sel = store.selection;
  if (!sel) return null;
  return sel.type === 'enemy' ? { id: sel.id } : { target: sel.name };
}

export const selectedPlayer = () => (store.selection?.type === 'player' ? store.selection.name : null);
