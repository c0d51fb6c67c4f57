// Moments of play that several parts of the page react to (the guide, the draw
// reveal): an action that the server accepted, a creature that we killed.

const listeners = new Map();

export function on(name, fn) {
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(fn);
}

export function emit(name, detail) {
  for (const fn of listeners.get(name) ?? []) {
    try { fn(detail); } catch (err) { console.error(err); }
  }
}
