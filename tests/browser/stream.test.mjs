import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './lib/server.mjs';
import { launchBrowser, newPage } from './lib/browser.mjs';
import { register, sleep, serverState, holdUntil } from './lib/client.mjs';

// Requests of the page to /api/state from now on, and the stream's messages.
function watch(page) {
  const seen = { polls: 0, frames: 0 };
  page.on('request', (rq) => { if (new URL(rq.url()).pathname === '/api/state') seen.polls += 1; });
  page.on('websocket', (ws) => ws.on('framereceived', () => { seen.frames += 1; }));
  return seen;
}

async function move(base, token, x, z) {
  const res = await fetch(`${base}/api/action`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ action: 'move', x, z, yaw: 0 }),
  });
  assert.equal(res.status, 200);
}

/** The stream's frames both ways, and the page's HTTP actions, from now on. */
function frames(page) {
  const seen = { sent: [], received: [], httpActions: 0 };
  page.on('websocket', (ws) => {
    ws.on('framesent', (f) => seen.sent.push(String(f.payload)));
    ws.on('framereceived', (f) => seen.received.push(String(f.payload)));
  });
  page.on('request', (rq) => { if (new URL(rq.url()).pathname === '/api/action') seen.httpActions += 1; });
  return seen;
}

/** Waits until check() holds, polling it; throws with what() when it never does. */
async function until(check, what, timeout = 8000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${await what()}`);
    await sleep(50);
  }
}

/** Waits until the page's last snapshot shows `name` at x; false when it never does. */
async function seesAt(page, name, x, timeout = 3000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const at = await page.evaluate(async (n) => {
      const { store } = await import('/js/state/store.js');
      return store.snapshot?.others?.find((o) => o.name === n)?.x;
    }, name);
    if (at === x) return true;
    await sleep(50);
  }
  return false;
}

describe('state stream in the page', () => {
  let server;
  let browser;
  let walker;

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    const res = await fetch(`${server.base}/api/login`, {
      method: 'POST',
      body: JSON.stringify({ name: 'walker', password: 'senha-do-andante', code: server.invite }),
    });
    walker = (await res.json()).token;
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('takes its snapshots from the stream, polls nothing, and pauses while hidden', async () => {
    const page = await newPage(browser);
    const seen = watch(page);
    await register(page, server.base, { name: 'ana', password: 'senha-forte-1', code: server.invite });
    await page.waitForFunction(() => window.vrdFeed?.streaming());
    assert.equal(await page.evaluate(() => window.vrdFeed.source), 'stream');

    // Another player's step reaches the page's store through the stream alone.
    const polls = seen.polls;
    await move(server.base, walker, 126.5, 125);
    assert.ok(await seesAt(page, 'walker', 126.5));
    // Nothing to wait for: a window in which no poll may happen.
    await sleep(600);
    assert.equal(seen.polls, polls, 'no poll while the stream delivers');

    // Hidden: neither stream nor polls. Shown again: the stream is back.
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { value: true, configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await page.waitForFunction(() => !window.vrdFeed.streaming());
    const frames = seen.frames;
    await move(server.base, walker, 127.5, 125);
    await sleep(800); // a window in which nothing may arrive
    assert.equal(seen.frames, frames);
    assert.equal(seen.polls, polls);
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { value: false, configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await page.waitForFunction(() => window.vrdFeed?.streaming());
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('falls back to polling when the stream is refused, and keeps trying it', async () => {
    const page = await newPage(browser);
    let attempts = 0;
    await page.routeWebSocket(/\/api\/stream$/, (ws) => {
      attempts += 1;
      ws.close();
    });
    const seen = watch(page);
    await register(page, server.base, { name: 'bia', password: 'senha-forte-2', code: server.invite });
    await page.waitForFunction(() => window.vrdFeed?.source === 'poll');
    await until(() => seen.polls >= 3, () => `three polls, seen ${seen.polls}`);
    assert.equal(await page.isHidden('#reconnecting'), true);

    await move(server.base, walker, 128.5, 125);
    assert.ok(await seesAt(page, 'walker', 128.5));
    // The stream is tried again in the background.
    await until(() => attempts >= 2, () => `a second attempt at the stream, seen ${attempts}`);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('rebuilds each snapshot from deltas and sends its actions over the stream', async () => {
    const page = await newPage(browser);
    const seen = frames(page);
    await register(page, server.base, { name: 'cid', password: 'senha-forte-3', code: server.invite });
    await page.waitForFunction(() => window.vrdFeed?.streaming());
    assert.ok(seen.sent.some((m) => JSON.parse(m).delta === true), 'asked for deltas');
    assert.ok(seen.received[0]?.startsWith('{"full":'), seen.received[0]);

    // Another player walks: deltas, applied, give what a poll answers.
    await move(server.base, walker, 125.5, 126);
    await until(async () => seen.received.some((m) => m.startsWith('{"delta":')), () => 'a delta');
    assert.ok(await seesAt(page, 'walker', 125.5));
    const pageSnapshot = () => page.evaluate(async () => (await import('/js/state/store.js')).store.snapshot);
    let last = null;
    await until(async () => {
      const [mine, polled] = [await pageSnapshot(), await serverState(page)];
      last = { mine, polled };
      try { assert.deepEqual(mine, polled); return true; } catch { return false; }
    }, () => JSON.stringify(last));

    // Its own walk and a button go over the stream, answered there; none over HTTP.
    const actions = seen.httpActions;
    const start = (await serverState(page)).player.x;
    await holdUntil(page, 'KeyD', (s) => s.player.x > start + 2, 'a walk to the right');
    const pvp = (await serverState(page)).player.pvp;
    await page.click('#actions [data-action="pvp"]');
    await until(async () => (await serverState(page)).player.pvp !== pvp, () => 'pvp toggled');
    await until(async () => (await pageSnapshot()).player.pvp !== pvp, () => 'the page shows pvp toggled');
    const sentActions = seen.sent.map((m) => JSON.parse(m)).filter((m) => m.action);
    assert.ok(sentActions.some((m) => m.action === 'move' && m.call > 0), 'moves over the stream');
    assert.ok(sentActions.some((m) => m.action === 'pvp'), 'the button over the stream');
    for (const m of sentActions) {
      await until(async () => seen.received.some((r) => r.startsWith(`{"call":${m.call},`)), () => `reply ${m.call}`);
    }
    assert.equal(seen.httpActions, actions, 'no action over HTTP while streaming');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('acts over HTTP when the stream is refused', async () => {
    const page = await newPage(browser);
    await page.routeWebSocket(/\/api\/stream$/, (ws) => ws.close());
    const seen = frames(page);
    await register(page, server.base, { name: 'dan', password: 'senha-forte-4', code: server.invite });
    await until(async () => (await page.evaluate(() => window.vrdFeed?.source)) === 'poll', () => 'polling');
    const start = (await serverState(page)).player.x;
    await holdUntil(page, 'KeyD', (s) => s.player.x > start + 2, 'a walk to the right');
    assert.ok(seen.httpActions > 0, 'moves over HTTP');
    assert.equal(seen.sent.filter((m) => m.includes('"action"')).length, 0);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
});
