// What the panel's parts share: the overview last read, the selected player, the
// configuration the form was filled from, and who was seen online. One object, so that
// every part reads and writes the same values.

// The key lives in this tab's session storage only: never in the page or a URL.
export const KEY_STORE = 'vrd.adminKey';

export const panel = {
  overview: null,
  selected: '',
  loaded: new Map(), // the configuration the form was filled from
  busy: false, // one player action at a time
  saving: false,
  page: 0,
  lastContact: 0,
  // name -> { name, last_seen, via }: who the server counted online at the last look.
  onlineNow: new Map(),
  // name -> ms: when this panel last saw each player online.
  lastSeen: new Map(),
  // The ETag each reply came with, by reply.
  tags: new WeakMap(),
};

// What one part asks of the whole: reading the overview again (main.js sets it).
export const hooks = {
  reload: async () => {},
};
