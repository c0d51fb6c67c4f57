// What the player asks for, as the input room hands it on: an action to send, a move
// to report, a hint or a message to show. main.js connects these to the network and
// to the toasts; input itself never talks to the server or writes a message.

const handlers = {
  act: async (_action, _fields) => null,
  move: async (_target) => null,
  moveRefused: (_err) => {},
  notice: (_kind, _text) => {},
  say: (_text) => {},
};

export function connectIntents(given) { Object.assign(handlers, given); }

/** Sends an action; resolves with the reply, or null when it was refused. */
export const act = (action, fields) => handlers.act(action, fields);
/** Reports the position reached; resolves with the reply, rejects when refused. */
export const move = (target) => handlers.move(target);
export const moveRefused = (err) => handlers.moveRefused(err);
/** A hint that replaces the last one of its kind. */
export const notice = (kind, text) => handlers.notice(kind, text);
export const say = (text) => handlers.say(text);
