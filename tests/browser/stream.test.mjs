import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './lib/server.mjs';
import { launchBrowser, newPage } from './lib/browser.mjs';
import { register, sleep } from './lib/client.mjs';
import { until } from './lib/wait.mjs';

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

/** Waits until the page's last snapshot shows `name` at x; false when it never does. */
async function seesAt(page, name, x, timeout = 3000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const at = await page.evaluate(async (n) => {
      const { store } = await import('/js/store.js');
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
    await until(() => seen.polls, (n) => n >= 3, 'three polls');
    assert.equal(await page.isHidden('#reconnecting'), true);

    await move(server.base, walker, 128.5, 125);
    assert.ok(await seesAt(page, 'walker', 128.5));
    // The stream is tried again in the background.
    await until(() => attempts, (n) => n >= 2, 'a second attempt at the stream');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
});
