// The stream source: one WebSocket to /api/stream, asked for deltas. The first
// message holds the whole snapshot, each later one what changed since the one before
// (delta.js), numbered; on any doubt (a number skipped, a change that does not fit)
// it asks for the whole snapshot again and waits for it. Once it has delivered,
// actions go over it too, each with a number that its reply carries; the state they
// make comes with the next snapshot. A stream is silent while nothing changes, and a
// server that hangs keeps it open, so after a quiet while it asks the server whether
// it is there.
//
// The feed (feed.js) owns the sources: once it drops this one, nothing that arrives
// on the socket is delivered any more.

import { session, ApiError } from './api.js';
import { applyDelta } from './delta.js';

// A stream that has not given its first snapshot by then has failed.
const FIRST_SNAPSHOT_MS = 2000;
// After this long without a message, the client asks the server whether it is there.
const QUIET_MS = 3000;
// The answer to that question is due within a poll's time limit.
const PROBE_MS = 3000;

const NONE = Symbol('none');

function streamURL() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.host}/api/stream`;
}

export class StreamSource {
  /**
   * hooks: mark() taken where a snapshot's news begins; first(act) at the first
   * snapshot, with the function that sends an action over the stream;
   * snapshot(snapshot, mark) for each; silent() when a probe went unanswered;
   * abandoned() when its unanswered actions were failed; closed(event) when the
   * socket closed while this source was still the feed's.
   */
  constructor(token, hooks) {
    this.token = token;
    this.hooks = hooks;
    this.socket = null;
    this.dropped = false;
    this.delivered = false;
    // The snapshot the deltas apply to, and its number; null while we wait for a whole one.
    this.current = null;
    this.seq = 0;
    // Actions sent and not answered yet, by their number.
    this.calls = new Map();
    this.nextCall = 1;
    this.timers = { first: 0, quiet: 0, probe: 0 };
  }

  /** Opens the socket; false when none can be had. */
  open() {
    try {
      this.socket = new WebSocket(streamURL());
    } catch {
      return false;
    }
    const socket = this.socket;
    this.since = this.hooks.mark();
    this.timers.first = setTimeout(() => { if (!this.delivered) socket.close(); }, FIRST_SNAPSHOT_MS);
    socket.onopen = () => socket.send(JSON.stringify({ token: this.token, delta: true }));
    socket.onmessage = (ev) => this.receive(ev);
    socket.onclose = (ev) => {
      this.clearTimers();
      this.abandon();
      if (!this.dropped) this.hooks.closed(ev);
    };
    return true;
  }

  /** The feed no longer listens to this source. */
  drop() { this.dropped = true; }

  close(code) { this.socket?.close(code); }

  act(body) {
    return new Promise((resolve, reject) => {
      const call = this.nextCall;
      this.nextCall += 1;
      this.calls.set(call, { resolve, reject });
      this.socket.send(JSON.stringify({ ...body, call }));
    });
  }

  answer(reply) {
    const pending = this.calls.get(reply.call);
    if (!pending) return;
    this.calls.delete(reply.call);
    if (reply.ok) {
      pending.resolve({ ok: true, player: this.current?.player ?? null });
      return;
    }
    const error = new ApiError(reply.status ?? 400, reply.error ?? `Erro ${reply.status}`);
    if (error.status === 401 && this.token === session.token) session.expire(error.message);
    pending.reject(error);
  }

  abandon() {
    this.hooks.abandoned();
    for (const pending of this.calls.values()) pending.reject(new ApiError(0, 'Servidor indisponível'));
    this.calls.clear();
  }

  doubt() {
    this.current = null;
    this.socket.send(JSON.stringify({ resync: true }));
  }

  // The question goes over the stream itself, and the server answers it once it can
  // take the world's lock, as a request would.
  probe() {
    this.socket.send(JSON.stringify({ probe: true }));
    this.timers.probe = setTimeout(() => {
      if (!this.dropped) this.hooks.silent();
    }, PROBE_MS);
  }

  heard() {
    clearTimeout(this.timers.probe);
    clearTimeout(this.timers.quiet);
    this.timers.quiet = setTimeout(() => this.probe(), QUIET_MS);
  }

  clearTimers() {
    for (const t of Object.values(this.timers)) clearTimeout(t);
  }

  /** The whole snapshot that a message makes, or NONE when it makes none. */
  snapshotOf(message) {
    if ('full' in message) return message.full;
    if (!('delta' in message) || !this.current) return NONE; // without a base, a whole one is on its way
    if (message.seq !== this.seq + 1) {
      this.doubt();
      return NONE;
    }
    try {
      return applyDelta(this.current, message.delta);
    } catch {
      this.doubt();
      return NONE;
    }
  }

  receive(ev) {
    if (this.dropped || typeof ev.data !== 'string') return;
    let message;
    try { message = JSON.parse(ev.data); } catch { return; }
    if (!message || typeof message !== 'object') return;
    if (this.delivered) this.heard();
    if ('call' in message) {
      this.answer(message);
      return;
    }
    const snapshot = this.snapshotOf(message);
    if (snapshot === NONE) return;
    this.current = snapshot;
    this.seq = message.seq;
    if (!this.delivered) {
      this.delivered = true;
      clearTimeout(this.timers.first);
      this.hooks.first((body) => this.act(body));
    }
    this.heard();
    const m = this.since;
    this.since = this.hooks.mark();
    this.hooks.snapshot(snapshot, m);
  }
}
