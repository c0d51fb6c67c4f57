// Drives the web client like a player and reads back what the server holds.

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function login(page, base, { name, password, code = '' }) {
  await page.goto(`${base}/`);
  await page.locator('#login').waitFor({ state: 'visible' });
  await page.fill('#login-name', name);
  await page.fill('#login-password', password);
  await page.fill('#login-code', code);
  await page.click('#login-submit');
}

export async function register(page, base, account) {
  await login(page, base, account);
  await page.locator('#game').waitFor({ state: 'visible' });
  await page.locator('#hud [data-stat=coins]').waitFor();
}

/** The snapshot the server gives this page's session, fetched beside the client's own polls. */
export async function serverState(page) {
  const { status, body } = await page.evaluate(async () => {
    const res = await fetch('/api/state', { headers: { Authorization: `Bearer ${sessionStorage.getItem('vrd.token')}` } });
    return { status: res.status, body: await res.json() };
  });
  if (status !== 200) throw new Error(`state ${status}: ${JSON.stringify(body)}`);
  return body;
}

export async function waitForState(page, predicate, what, timeout = 6000) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    last = await serverState(page);
    if (predicate(last)) return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}; last player: ${JSON.stringify(last?.player)}`);
}

/** Holds `key` until the server's snapshot satisfies `predicate`. */
export async function holdUntil(page, key, predicate, what) {
  await page.keyboard.down(key);
  try {
    return await waitForState(page, predicate, what);
  } finally {
    await page.keyboard.up(key);
  }
}

/**
 * Holds the arrow keys that lead toward `target` (a point, or a function of the
 * snapshot giving one), steering by the server's position, until within `reach`.
 */
export async function walkTo(page, target, reach, timeout = 10000) {
  const held = new Set();
  const hold = async (want) => {
    for (const k of [...held]) if (!want.includes(k)) { await page.keyboard.up(k); held.delete(k); }
    for (const k of want) if (!held.has(k)) { await page.keyboard.down(k); held.add(k); }
  };
  const deadline = Date.now() + timeout;
  try {
    for (;;) {
      const state = await serverState(page);
      const goal = typeof target === 'function' ? target(state) : target;
      const dx = goal.x - state.player.x;
      const dz = goal.z - state.player.z;
      if (Math.hypot(dx, dz) <= reach) return state;
      if (Date.now() > deadline) throw new Error(`could not reach ${JSON.stringify(goal)} from ${state.player.x},${state.player.z}`);
      const want = [];
      if (dx > 0.4) want.push('ArrowRight');
      if (dx < -0.4) want.push('ArrowLeft');
      if (dz > 0.4) want.push('ArrowDown');
      if (dz < -0.4) want.push('ArrowUp');
      await hold(want);
      await sleep(60);
    }
  } finally {
    await hold([]);
  }
}

export const openTab = (page, name) => page.click(`[role=tab][data-tab=${name}]`);
