// The polling source: GET /api/state four times a second while it runs. A generation
// number tells a loop that was stopped (and perhaps started again) to end.

import { api } from './api.js';

const POLL_MS = 250;

export class PollSource {
  /**
   * hooks: alive() whether to go on, mark() taken at each poll's start,
   * snapshot(snapshot, mark) for each answer, failed() for a poll without one.
   */
  constructor(hooks) {
    this.hooks = hooks;
    this.running = false;
    this.generation = 0;
  }

  start() {
    if (this.running) return;
    this.running = true;
    this.generation += 1;
    this.loop(this.generation).finally(() => { this.running = false; });
  }

  stop() {
    this.generation += 1;
  }

  async loop(generation) {
    const { alive, mark, snapshot, failed } = this.hooks;
    while (generation === this.generation && alive()) {
      const started = performance.now();
      const m = mark();
      try {
        const answer = await api.state();
        if (generation !== this.generation) return;
        snapshot(answer, m);
      } catch (err) {
        if (err.status === 401) return;
        if (generation === this.generation) failed();
      }
      await new Promise((r) => setTimeout(r, Math.max(0, POLL_MS - (performance.now() - started))));
    }
  }
}
