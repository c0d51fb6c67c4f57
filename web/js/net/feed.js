// Where snapshots come from: the server pushes them over a WebSocket after every tick
// that changed something we see (and right after each of our actions), and when no
// stream can be had the client polls four times a second, as it always did, while it
// tries the stream again in the background. The page is told the connection is lost
// only while both fail. Both pause while the tab is hidden: nobody watches, and the
// server counts a hidden tab as gone after its online window, as it would a closed one.
//
// The feed holds the two sources (stream.js, poll.js) and decides between them; each
// source only reports what happened on its own channel.

import { session, setActionChannel } from './api.js';
import { StreamSource } from './stream.js';
import { PollSource } from './poll.js';

// The server's tick: a stream's snapshots are this far apart while things move.
export const STREAM_GAP_MS = 125;
// Retries of the stream while polling: from this, doubling up to the maximum.
const RETRY_MS = 2000;
const RETRY_MAX_MS = 30000;
// The server's close codes: a refused session (the reason is its text), and a stream
// ended in order (replaced by a newer one of the session, or after "logout").
const POLICY = 1008;
const NORMAL = 1000;

class Feed {
  constructor({ apply, mark, lost, back }) {
    this.hooks = { apply, mark, lost, back };
    /** Where the last snapshot came from: 'none', 'stream' or 'poll'. */
    this.source = 'none';
    this.stopped = false;
    this.stream = null;
    this.delivering = false; // a stream is open and has delivered
    this.retryTimer = 0;
    this.retryDelay = RETRY_MS;
    this.poll = new PollSource({
      alive: () => this.alive(),
      mark,
      snapshot: (snapshot, m) => this.deliver(snapshot, m, 'poll'),
      failed: () => lost(),
    });
    this.onVisibility = () => this.visibilityChanged();
    document.addEventListener('visibilitychange', this.onVisibility);
    this.openStream();
  }

  /** Whether a stream is open and has delivered. */
  streaming() { return this.delivering; }

  stop() {
    this.stopped = true;
    clearTimeout(this.retryTimer);
    document.removeEventListener('visibilitychange', this.onVisibility);
    this.closeStream();
    this.poll.stop();
  }

  alive() { return !this.stopped && !!session.token && !document.hidden; }

  deliver(snapshot, mark, source) {
    this.source = source;
    this.hooks.back();
    this.hooks.apply(snapshot, mark, source);
  }

  openStream() {
    clearTimeout(this.retryTimer);
    this.retryTimer = 0;
    if (!this.alive() || this.stream) return;
    const src = new StreamSource(session.token, {
      mark: this.hooks.mark,
      first: (act) => {
        this.delivering = true;
        this.retryDelay = RETRY_MS;
        this.poll.stop();
        setActionChannel(act);
      },
      snapshot: (snapshot, m) => this.deliver(snapshot, m, 'stream'),
      silent: () => this.streamSilent(src),
      abandoned: () => { if (this.stream === null || this.stream === src) setActionChannel(null); },
      closed: (ev) => this.streamClosed(src, ev),
    });
    if (!src.open()) {
      this.streamFailed();
      return;
    }
    this.stream = src;
  }

  /** Forgets the current stream; whatever it still says is not heard. */
  detach() {
    this.stream?.drop();
    this.stream = null;
    this.delivering = false;
  }

  // No answer to the probe: the stream is as good as gone.
  streamSilent(src) {
    this.hooks.lost();
    src.abandon();
    this.detach();
    src.close();
    this.streamFailed();
  }

  streamClosed(src, ev) {
    this.detach();
    // A refused session ends the game as a refused poll does, if it is still ours.
    if (ev.code === POLICY && src.token === session.token && !this.stopped) {
      session.expire(ev.reason || 'Sessão expirada');
      return;
    }
    // Closed after our own "logout": nothing more to fetch.
    if (ev.code === NORMAL && ev.reason === 'logout') return;
    // A newer stream of this session (another tab) took over: poll, and leave it be.
    if (ev.code === NORMAL && src.delivered) {
      this.poll.start();
      return;
    }
    this.streamFailed();
  }

  // The stream could not be had or was lost: poll meanwhile and try it again later.
  streamFailed() {
    if (!this.alive()) return;
    this.poll.start();
    clearTimeout(this.retryTimer);
    this.retryTimer = setTimeout(() => this.openStream(), this.retryDelay);
    this.retryDelay = Math.min(RETRY_MAX_MS, this.retryDelay * 2);
  }

  closeStream() {
    const src = this.stream;
    this.detach();
    setActionChannel(null);
    if (src) src.close(1000);
  }

  visibilityChanged() {
    if (document.hidden) {
      clearTimeout(this.retryTimer);
      this.closeStream();
      this.poll.stop();
    } else if (!this.stopped) {
      this.retryDelay = RETRY_MS;
      this.openStream();
    }
  }
}

/**
 * Starts delivering snapshots to `apply(snapshot, mark, source)`, `source` being
 * 'stream' or 'poll'. `mark()` is taken where a snapshot's news begins (a poll's
 * start, the previous pushed snapshot), for the own character's reconciliation;
 * `lost()` runs while neither source answers and `back()` with each snapshot.
 * Returns the feed: `source` (where the last snapshot came from), `streaming()` and
 * `stop()`.
 */
export function startFeed(hooks) {
  return new Feed(hooks);
}
