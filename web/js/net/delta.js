// The stream's deltas: what changed since the snapshot before, applied to it. The
// server's encoding (src/api/delta.hpp): one member per top-level key that changed;
// lists of entities keyed by their id take {add, order, set}, the player and the teams
// {set}, either {all} when it does not fit, any other key its new value. The result is a
// new object; what did not change is shared with the snapshot before, which stays as it
// was (the store compares the two).

const LISTS = { enemies: 'id', others: 'name', trades: 'id' };
const OBJECTS = new Set(['player', 'teams']);

export class DeltaMismatch extends Error {}

function patched(entry, set) {
  if (!entry) throw new DeltaMismatch('no such entry');
  return { ...entry, ...set };
}

function applyList(list, change, idKey) {
  if ('all' in change) return change.all;
  if (!Array.isArray(list)) throw new DeltaMismatch('not a list');
  const byId = new Map(list.map((e) => [e[idKey], e]));
  for (const [id, entry] of Object.entries(change.add ?? {})) byId.set(id, entry);
  for (const [id, set] of Object.entries(change.set ?? {})) byId.set(id, patched(byId.get(id), set));
  const ids = change.order ?? list.map((e) => e[idKey]);
  return ids.map((id) => {
    const entry = byId.get(id);
    if (!entry) throw new DeltaMismatch('no such entry');
    return entry;
  });
}

/** The snapshot that `changes` make of `base`; throws DeltaMismatch when they do not fit. */
export function applyDelta(base, changes) {
  if (!base || typeof changes !== 'object' || !changes) throw new DeltaMismatch('no base');
  const next = { ...base };
  for (const [key, change] of Object.entries(changes)) {
    if (!(key in base)) throw new DeltaMismatch('no such key');
    if (key in LISTS) next[key] = applyList(base[key], change, LISTS[key]);
    else if (OBJECTS.has(key)) next[key] = 'all' in change ? change.all : patched(base[key], change.set);
    else next[key] = change;
  }
  return next;
}
