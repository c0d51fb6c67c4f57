// The rule sheet (GET /api/rules), fetched once before anything counts down or draws.

import { setRules } from '../state/rules.js';

const RETRY_MS = 1000;

/** Fetches the rule sheet, trying again until the server answers; onWait runs while it does not. */
export async function loadRules(onWait = () => {}) {
  for (;;) {
    try {
      const res = await fetch('/api/rules');
      if (res.ok) return setRules(await res.json());
    } catch { /* no answer yet: try again */ }
    onWait();
    await new Promise((r) => setTimeout(r, RETRY_MS));
  }
}
