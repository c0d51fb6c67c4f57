// The player endpoints. Every refusal surfaces as an ApiError carrying the
// server's own text, so the interface can show it unchanged.

const TOKEN_KEY = 'vrd.token';

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

let token = sessionStorage.getItem(TOKEN_KEY) ?? '';
const expiredListeners = new Set();

export const session = {
  get token() { return token; },
  set(value) {
    token = value;
    if (value) sessionStorage.setItem(TOKEN_KEY, value);
    else sessionStorage.removeItem(TOKEN_KEY);
  },
  /** Called with the server's text whenever the current session is refused. */
  onExpired(fn) { expiredListeners.add(fn); },
  /** Ends the current session with the server's text (a refused poll or stream). */
  expire(message) {
    session.set('');
    for (const fn of expiredListeners) fn(message);
  },
};

// A poll that hangs this long counts as a lost connection; actions wait as long as it takes.
const POLL_TIMEOUT_MS = 3000;

async function call(path, body, timeoutMs = 0) {
  const sentWith = token;
  const init = { method: body ? 'POST' : 'GET', headers: {}, cache: 'no-store' };
  if (timeoutMs) init.signal = AbortSignal.timeout(timeoutMs);
  if (sentWith) init.headers.Authorization = `Bearer ${sentWith}`;
  if (body) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let res;
  let text;
  try {
    res = await fetch(path, init);
    text = await res.text();
  } catch {
    throw new ApiError(0, 'Servidor indisponível');
  }
  let data = null;
  try { data = text ? JSON.parse(text) : null; } catch { /* not JSON: keep null */ }
  if (res.ok) return data;

  const error = new ApiError(res.status, data?.error ?? `Erro ${res.status}`);
  // A reply to an older session (a poll sent before a new login) must not end the new one.
  if (res.status === 401 && sentWith && sentWith === token) session.expire(error.message);
  throw error;
}

// Where actions go while the state stream is open (stream.js sets it): the same body
// over the socket, answered as the HTTP reply would be. Null: over HTTP.
let actionChannel = null;
export function setActionChannel(send) { actionChannel = send; }

export const api = {
  login: (name, password, code) => call('/api/login', { name, password, code }),
  state: () => call('/api/state', null, POLL_TIMEOUT_MS),
  action: (action, fields = {}) => {
    const body = { ...fields, action };
    // A position to the hundredth of a unit, a heading to the thousandth of a radian:
    // finer than anyone sees, and every other player's snapshot carries these digits.
    if (action === 'move') {
      for (const k of ['x', 'z']) if (typeof body[k] === 'number') body[k] = Math.round(body[k] * 100) / 100;
      if (typeof body.yaw === 'number') body.yaw = Math.round(body.yaw * 1000) / 1000;
    }
    return actionChannel ? actionChannel(body) : call('/api/action', body);
  },
  manifest: () => call('/api/manifest'),
  /** The cheapest question the server answers, with the poll's time limit. */
  alive: () => call('/api/manifest', null, POLL_TIMEOUT_MS),
};
