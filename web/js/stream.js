// Where snapshots come from: the server pushes them over a WebSocket after every tick
// that changed something we see (and right after each of our actions), and when no
// stream can be had the client polls four times a second, as it always did, while it
// tries the stream again in the background. "Reconectando…" shows only while both
// fail. Both pause while the tab is hidden: nobody watches, and the server counts a
// hidden tab as gone after its online window, as it would a closed one.
//
// The stream is asked for deltas: the first message holds the whole snapshot, each
// later one what changed since the one before (delta.js), numbered; on any doubt (a
// number skipped, a change that does not fit) the client asks for the whole snapshot
// again and waits for it. While the stream is open, actions go over it too, each with
// a number that its reply carries; the state they make comes with the next snapshot.

import { api, session, setActionChannel, ApiError } from './api.js';
import { applyDelta } from './delta.js';
import { connection } from './connection.js';
import { setPushedGap } from './timeline.js';

const POLL_MS = 250;
// The server's tick: a stream's snapshots are this far apart while things move.
const TICK_MS = 125;
// A stream that has not given its first snapshot by then has failed.
const FIRST_SNAPSHOT_MS = 2000;
// Retries of the stream while polling: from this, doubling up to the maximum.
const RETRY_MS = 2000;
const RETRY_MAX_MS = 30000;
// A stream is silent while nothing changes, and a server that hangs keeps it open:
// after this long without a message, the client asks the server whether it is there.
const QUIET_MS = 3000;
// The answer to that question is due within a poll's time limit.
const PROBE_MS = 3000;
// The server's close codes: a refused session (the reason is its text), and a stream
// ended in order (replaced by a newer one of the session, or after "logout").
const POLICY = 1008;
const NORMAL = 1000;

function streamURL() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.host}/api/stream`;
}

/**
 * Starts delivering snapshots to `apply(snapshot, mark, source)`, `source` being
 * 'stream' or 'poll'. `mark()` is taken where a snapshot's news begins (a poll's
 * start, the previous pushed snapshot), for the own character's reconciliation.
 * Returns the feed: `source` (where the last snapshot came from), `streaming()` and
 * `stop()`.
 */
export function startFeed({ apply, mark }) {
  let stopped = false;
  let ws = null;
  let streaming = false; // a stream is open and has delivered
  let polling = false;
  let pollGeneration = 0;
  let retryTimer = 0;
  let retryDelay = RETRY_MS;
  const feed = { source: 'none' };

  function alive() { return !stopped && !!session.token && !document.hidden; }

  function openStream() {
    clearTimeout(retryTimer);
    retryTimer = 0;
    if (!alive() || ws) return;
    const token = session.token;
    let socket;
    try {
      socket = new WebSocket(streamURL());
    } catch {
      streamFailed();
      return;
    }
    ws = socket;
    let delivered = false;
    // The snapshot the deltas apply to, and its number; null while we wait for a whole one.
    let current = null;
    let seq = 0;
    // Actions sent and not answered yet, by their number.
    const calls = new Map();
    let nextCall = 1;
    const act = (body) => new Promise((resolve, reject) => {
      const call = nextCall;
      nextCall += 1;
      calls.set(call, { resolve, reject });
      socket.send(JSON.stringify({ ...body, call }));
    });
    const answer = (reply) => {
      const pending = calls.get(reply.call);
      if (!pending) return;
      calls.delete(reply.call);
      if (reply.ok) {
        pending.resolve({ ok: true, player: current?.player ?? null });
        return;
      }
      const error = new ApiError(reply.status ?? 400, reply.error ?? `Erro ${reply.status}`);
      if (error.status === 401 && token === session.token) session.expire(error.message);
      pending.reject(error);
    };
    const abandon = () => {
      if (ws === null || ws === socket) setActionChannel(null);
      for (const pending of calls.values()) pending.reject(new ApiError(0, 'Servidor indisponível'));
      calls.clear();
    };
    const doubt = () => {
      current = null;
      socket.send(JSON.stringify({ resync: true }));
    };
    let since = mark();
    const firstTimer = setTimeout(() => { if (!delivered) socket.close(); }, FIRST_SNAPSHOT_MS);
    let quietTimer = 0;
    let probeTimer = 0;
    // The question goes over the stream itself, and the server answers it once it can
    // take the world's lock, as a request would.
    const probe = () => {
      socket.send(JSON.stringify({ probe: true }));
      probeTimer = setTimeout(() => {
        if (ws !== socket) return;
        // No answer: the stream is as good as gone.
        connection.lost();
        abandon();
        ws = null;
        streaming = false;
        socket.close();
        streamFailed();
      }, PROBE_MS);
    };
    const heard = () => {
      clearTimeout(probeTimer);
      clearTimeout(quietTimer);
      quietTimer = setTimeout(probe, QUIET_MS);
    };
    socket.onopen = () => socket.send(JSON.stringify({ token, delta: true }));
    socket.onmessage = (ev) => {
      if (ws !== socket || typeof ev.data !== 'string') return;
      let message;
      try { message = JSON.parse(ev.data); } catch { return; }
      if (!message || typeof message !== 'object') return;
      if (delivered) heard();
      if ('call' in message) {
        answer(message);
        return;
      }
      let snapshot;
      if ('full' in message) {
        snapshot = message.full;
      } else if ('delta' in message) {
        if (!current) return; // a whole one is on its way
        if (message.seq !== seq + 1) {
          doubt();
          return;
        }
        try {
          snapshot = applyDelta(current, message.delta);
        } catch {
          doubt();
          return;
        }
      } else {
        return;
      }
      current = snapshot;
      seq = message.seq;
      if (!delivered) {
        delivered = true;
        clearTimeout(firstTimer);
        streaming = true;
        retryDelay = RETRY_MS;
        stopPolling();
        setActionChannel(act);
      }
      feed.source = 'stream';
      setPushedGap(TICK_MS);
      connection.back();
      heard();
      const m = since;
      since = mark();
      apply(snapshot, m, 'stream');
    };
    socket.onclose = (ev) => {
      clearTimeout(firstTimer);
      clearTimeout(quietTimer);
      clearTimeout(probeTimer);
      abandon();
      if (ws !== socket) return;
      ws = null;
      streaming = false;
      // A refused session ends the game as a refused poll does, if it is still ours.
      if (ev.code === POLICY && token === session.token && !stopped) {
        session.expire(ev.reason || 'Sessão expirada');
        return;
      }
      // Closed after our own "logout": nothing more to fetch.
      if (ev.code === NORMAL && ev.reason === 'logout') return;
      // A newer stream of this session (another tab) took over: poll, and leave it be.
      if (ev.code === NORMAL && delivered) {
        startPolling();
        return;
      }
      streamFailed();
    };
  }

  // The stream could not be had or was lost: poll meanwhile and try it again later.
  function streamFailed() {
    if (!alive()) return;
    startPolling();
    clearTimeout(retryTimer);
    retryTimer = setTimeout(openStream, retryDelay);
    retryDelay = Math.min(RETRY_MAX_MS, retryDelay * 2);
  }

  async function pollLoop(generation) {
    while (generation === pollGeneration && alive()) {
      const started = performance.now();
      const m = mark();
      try {
        const snapshot = await api.state();
        if (generation !== pollGeneration) return;
        feed.source = 'poll';
        setPushedGap(0);
        connection.back();
        apply(snapshot, m, 'poll');
      } catch (err) {
        if (err.status === 401) return;
        if (generation === pollGeneration) connection.lost();
      }
      await new Promise((r) => setTimeout(r, Math.max(0, POLL_MS - (performance.now() - started))));
    }
  }

  function startPolling() {
    if (polling) return;
    polling = true;
    pollGeneration += 1;
    pollLoop(pollGeneration).finally(() => { polling = false; });
  }

  function stopPolling() {
    pollGeneration += 1;
  }

  function closeStream() {
    const socket = ws;
    ws = null;
    streaming = false;
    setActionChannel(null);
    if (socket) socket.close(1000);
  }

  function onVisibility() {
    if (document.hidden) {
      clearTimeout(retryTimer);
      closeStream();
      stopPolling();
    } else if (!stopped) {
      retryDelay = RETRY_MS;
      openStream();
    }
  }
  document.addEventListener('visibilitychange', onVisibility);

  openStream();

  feed.stop = () => {
    stopped = true;
    clearTimeout(retryTimer);
    document.removeEventListener('visibilitychange', onVisibility);
    closeStream();
    stopPolling();
  };
  feed.streaming = () => streaming;
  return feed;
}
