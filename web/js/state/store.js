// The client's picture of the world: the last snapshot, the freshest own view
// (an action reply is newer than the last poll) and the chosen target.

const listeners = new Set();

export const store = {
  snapshot: null,
  /** The snapshot before the last one, to tell what changed. */
  previous: null,
  player: null,
  config: null,
  effectiveLevel: 1,
  /** { type: 'enemy', id } or { type: 'player', name } or null */
  selection: null,
  /** Server seconds minus local seconds, learnt from stamps our own actions set. */
  skew: 0,
  /** Server second of our last training (the view does not carry it). */
  lastTrain: 0,
  /** performance.now() when the last snapshot arrived. */
  receivedAt: 0,
};

export function subscribe(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

function emit(reason) {
  for (const fn of listeners) fn(reason);
}

export function applyLogin(reply) {
  Object.assign(store, {
    snapshot: null, previous: null, player: reply.player, config: reply.config,
    effectiveLevel: 1, selection: null, lastTrain: 0,
  });
  emit('login');
}

export function applySnapshot(snapshot, receivedAt = performance.now()) {
  store.previous = store.snapshot;
  store.snapshot = snapshot;
  store.receivedAt = receivedAt;
  store.player = snapshot.player;
  store.config = snapshot.config;
  store.effectiveLevel = snapshot.effective_level;
  const sel = store.selection;
  if (sel && !(sel.type === 'enemy' ? findEnemy(sel.id) : findOther(sel.name))) store.selection = null;
  emit('state');
}

export function applyPlayer(player) {
  store.player = player;
  emit('player');
}

export function select(selection) {
  store.selection = selection;
  emit('select');
}

export const enemies = () => store.snapshot?.enemies ?? [];
export const others = () => store.snapshot?.others ?? [];
export const findEnemy = (id) => enemies().find((e) => e.id === id);
export const findOther = (name) => others().find((o) => o.name === name);

export const serverNow = () => Date.now() / 1000 + store.skew;

/** A stamp that the server has just set to its current whole second. */
export function syncClock(serverSecond) {
  if (serverSecond > 0) store.skew = serverSecond + 0.5 - Date.now() / 1000;
}

export const isDowned = (p) => (p?.downed_until ?? 0) > serverNow();

/** Map keys of the bodies on the map, shared by the drawing and the effects. */
export const enemyKey = (id) => `e:${id}`;
export const playerKey = (name) => `p:${name}`;
