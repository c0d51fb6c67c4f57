// Where snapshots come from: the server pushes them over a WebSocket after every tick
// that changed something we see (and right after each of our actions), and when no
// stream can be had the client polls four times a second, as it always did, while it
// tries the stream again in the background. "Reconectando…" shows only while both
// fail. Both pause while the tab is hidden: nobody watches, and the server counts a
// hidden tab as gone after its online window, as it would a closed one.

import { api, session } from './api.js';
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
// after this long without a snapshot, the client asks the server whether it is there.
const QUIET_MS = 3000;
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
    let since = mark();
    const firstTimer = setTimeout(() => { if (!delivered) socket.close(); }, FIRST_SNAPSHOT_MS);
    let quietTimer = 0;
    const probe = () => {
      api.alive().then(() => {
        if (ws === socket) quietTimer = setTimeout(probe, QUIET_MS);
      }).catch(() => {
        if (ws !== socket) return;
        // No answer: the stream is as good as gone.
        connection.lost();
        ws = null;
        streaming = false;
        socket.close();
        streamFailed();
      });
    };
    socket.onopen = () => socket.send(JSON.stringify({ token }));
    socket.onmessage = (ev) => {
      if (ws !== socket || typeof ev.data !== 'string') return;
      let snapshot;
      try { snapshot = JSON.parse(ev.data); } catch { return; }
      if (!delivered) {
        delivered = true;
        clearTimeout(firstTimer);
        streaming = true;
        retryDelay = RETRY_MS;
        stopPolling();
      }
      feed.source = 'stream';
      setPushedGap(TICK_MS);
      connection.back();
      clearTimeout(quietTimer);
      quietTimer = setTimeout(probe, QUIET_MS);
      const m = since;
      since = mark();
      apply(snapshot, m, 'stream');
    };
    socket.onclose = (ev) => {
      clearTimeout(firstTimer);
      clearTimeout(quietTimer);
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
