// The players part of the admin panel with a full server's worth of accounts: finding one,
// acting once per intent, the owner left alone, phones, and a server that stops answering.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './lib/server.mjs';
import { launchBrowser, screenshot } from './lib/browser.mjs';
import { addPlayer, openPanel, overview, countPosts, playerActs } from './lib/admin.mjs';
import { hasText, reads, until } from './lib/wait.mjs';

const PHONES = [{ width: 390, height: 844 }, { width: 360, height: 740 }];

/** Everything on screen that is wider than the page, or cut off inside its box. */
function overflowing() {
  const width = document.documentElement.clientWidth;
  const out = [];
  if (document.documentElement.scrollWidth > width) out.push(`page scrolls sideways: ${document.documentElement.scrollWidth} > ${width}`);
  const name = (el) => `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${el.className ? `.${String(el.className).replace(/ /g, '.')}` : ''} “${el.textContent.trim().slice(0, 30)}”`;
  for (const el of document.querySelectorAll('body *')) {
    const r = el.getBoundingClientRect();
    if (!el.getClientRects().length || r.width === 0 || r.height === 0) continue;
    if (r.left < -0.5 || r.right > width + 0.5) out.push(`${name(el)} spans ${r.left}..${r.right}`);
    const form = ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName);
    const style = getComputedStyle(el);
    if (!form && style.overflowX !== 'visible' && el.scrollWidth > el.clientWidth + 1) out.push(`${name(el)} cuts ${el.scrollWidth} to ${el.clientWidth}`);
  }
  return out;
}

describe('admin panel players', () => {
  let server;
  let browser;
  let panel;
  const names = [];

  const rows = () => panel.locator('#players tbody tr').evaluateAll((trs) => trs.map((tr) => tr.dataset.player));
  const done = (page, text) => page.locator('#message.ok', { hasText: text }).waitFor();

  async function pick(page, name) {
    await page.fill('#player-search', name);
    await page.click(`#players tr[data-player="${name}"]`);
    await page.locator('#selected-name', { hasText: name }).waitFor();
  }

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    await addPlayer(server, 'dona', server.ownerCode);
    for (let i = 1; i <= 30; i++) names.push(`jogador${String(i).padStart(2, '0')}`);
    names.push('carol', 'caio', 'guerreiro_das_montanhas');
    for (const name of names) await addPlayer(server, name);
    panel = await openPanel(browser, server);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('filters the list as one types, sorts it and shows it a page at a time', async () => {
    await hasText(panel.locator('#player-count'), '(34)');
    await hasText(panel.locator('#online-count'), /ativos agora: 0 \/ 20/);
    await reads(async () => (await rows()).length, 10, 'one page of rows');
    await hasText(panel.locator('#page-info'), '1–10 de 34');
    await panel.click('#page-next');
    await hasText(panel.locator('#page-info'), '11–20 de 34');

    await panel.locator('#player-search').pressSequentially('ca');
    await reads(rows, ['caio', 'carol'], 'the rows');
    await panel.locator('#player-search').pressSequentially('r');
    await reads(rows, ['carol'], 'the rows');
    await panel.fill('#player-search', 'ninguem');
    await reads(rows, [], 'the rows');
    await panel.locator('#players-empty', { hasText: 'Nenhum jogador com “ninguem”' }).waitFor();
    await panel.fill('#player-search', '');
    await reads(async () => (await rows())[0], 'caio', 'the first row by name');
  });

  it('marks a player who is playing as active and counts it against the limit', async () => {
    await playerActs(server, 'jogador27', { action: 'pvp', value: true });
    await panel.click('#refresh');
    await panel.locator('#online-count', { hasText: 'ativos agora: 1 / 20' }).waitFor();
    await panel.selectOption('#player-sort', 'online');
    await reads(async () => (await rows())[0], 'jogador27', 'the first row by activity');
    await hasText(panel.locator('#players tr[data-player=jogador27] [data-field=seen]'), 'ativo · polls');
    await panel.selectOption('#player-sort', 'name');
  });

  it('shows who is online as the server counts it: a player who only polls, or streams', async () => {
    // jogador05 logs in and only polls: nothing in its record changes.
    const res = await fetch(`${server.base}/api/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Forwarded-For': '10.9.9.9' },
      body: JSON.stringify({ name: 'jogador05', password: 'senha-jogador05' }),
    });
    const { token } = await res.json();
    const poll = () => fetch(`${server.base}/api/state`, { headers: { Authorization: `Bearer ${token}` } });
    assert.equal((await poll()).status, 200);
    const seen = panel.locator('#players tr[data-player=jogador05] [data-field=seen]');
    await panel.fill('#player-search', 'jogador05');
    await panel.click('#refresh');
    await seen.filter({ hasText: 'ativo · polls' }).waitFor();

    // Then it streams, from a page of the game's own origin.
    const client = await browser.newPage();
    await client.goto(`${server.base}/nada`);
    await client.evaluate((t) => new Promise((resolve, reject) => {
      const ws = new WebSocket(`${location.origin.replace('http', 'ws')}/api/stream`);
      window.stream = ws;
      ws.onopen = () => ws.send(JSON.stringify({ token: t }));
      ws.onmessage = () => resolve();
      ws.onerror = reject;
    }), token);
    await panel.click('#refresh');
    await seen.filter({ hasText: 'ativo · ao vivo' }).waitFor();
    assert.equal(await panel.getAttribute('#players tr[data-player=jogador05] [data-field=seen] .online', 'data-via'), 'stream');

    // The stream closes and the player logs out: off the list at the next look.
    await client.evaluate(() => window.stream.close());
    await fetch(`${server.base}/api/action`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify({ action: 'logout' }),
    });
    await panel.click('#refresh');
    await seen.filter({ hasText: /^há \d+ s$/ }).waitFor();
    await client.close();
    await panel.fill('#player-search', '');
  });

  it('acts once for a double-click and asks before a demote, showing the rarity it leaves', async () => {
    const counter = countPosts(panel);
    await pick(panel, 'carol');
    await hasText(panel.locator('#selected-soul'), /R2$/);

    await panel.dblclick('[data-admin-action=unban]');
    await done(panel, 'Desbanir: carol');
    assert.equal(counter.posts, 1);

    await panel.dblclick('[data-admin-action=demote1]');
    await panel.locator('#ask-title', { hasText: 'Rebaixar a alma atual de carol?' }).waitFor();
    await hasText(panel.locator('#ask-body'), /raridade 2 → 1/);
    await panel.click('#ask button[value=yes]');
    await done(panel, 'Rebaixar alma 1: carol');
    await panel.locator('#selected-soul', { hasText: 'R1' }).waitFor();
    assert.equal(counter.posts, 2);

    await panel.click('[data-admin-action=ban24]');
    await panel.click('#ask button[value=no]');
    await panel.locator('#message', { hasText: 'Nada foi feito' }).waitFor();
    assert.equal(counter.posts, 2, 'a refused confirmation sends nothing');

    const audit = (await overview(server)).audit;
    assert.equal(audit.filter((l) => l.endsWith('Admin: demote1 carol')).length, 1);
    assert.equal(audit.filter((l) => l.endsWith('Admin: unban carol')).length, 1);

    // The audit list filters by player and action and shows local times.
    await panel.fill('#audit-player', 'carol');
    await panel.selectOption('#audit-action', 'demote');
    await reads(() => panel.locator('#audit li').evaluateAll((li) => li.map((l) => l.lastChild.textContent)),
      ['Admin: demote1 carol'], 'the filtered audit list');
    await hasText(panel.locator('#audit li time'), /^\d\d\/\d\d\/\d{4},? \d\d:\d\d:\d\d$/);
  });

  it('leaves the owner alone, with the reason on screen', async () => {
    await pick(panel, 'dona');
    await panel.locator('#actions-reason', { hasText: 'dona é o dono do servidor' }).waitFor();
    for (const button of await panel.locator('[data-admin-action]').all()) {
      await until(() => button.isDisabled(), Boolean, `${button} disabled`);
    }
    await panel.fill('#player-search', '');
  });

  it('fits phones: no sideways scroll, nothing cut off, the chosen player and actions in view', async () => {
    await panel.fill('#audit-player', '');
    await panel.selectOption('#audit-action', '');
    await pick(panel, 'carol');
    await panel.fill('#player-search', '');
    await screenshot(panel, 'panel.png', { fullPage: true });
    for (const viewport of PHONES) {
      const phone = await openPanel(browser, server, { viewport, isMobile: true, hasTouch: true });
      await reads(() => phone.evaluate(overflowing), [], `what overflows at ${viewport.width}×${viewport.height}`);

      // The last player on the page, then scrolled to the bottom of the list.
      const last = phone.locator('#players tbody tr').last();
      const name = await last.getAttribute('data-player');
      await last.click();
      await phone.locator('#page-next').scrollIntoViewIfNeeded();
      await phone.locator('#selected-name', { hasText: name }).waitFor();
      for (const what of ['#selected-name', '[data-admin-action=ban1]', '[data-admin-action=demote2]']) {
        const box = await phone.locator(what).boundingBox();
        assert.ok(box.y >= 0 && box.y + box.height <= viewport.height, `${what} in view at ${viewport.width}: ${JSON.stringify(box)}`);
      }
      await reads(() => phone.evaluate(overflowing), [], `what overflows at ${viewport.width}×${viewport.height} with a player chosen`);
      if (viewport.width === 390) await screenshot(phone, 'panel-phone.png');
      assert.deepEqual(phone.problems, []);
      await phone.context().close();
    }
  });

  // The panel probes every second and gives each probe 1.2 s: about 2 s on a quiet machine.
  // The wait allows a loaded one; a panel that never noticed would time out all the same.
  it('shows a banner soon after the server stops answering, and drops it when it is back', async () => {
    await panel.locator('#offline').waitFor({ state: 'hidden' });
    server.pause();
    try {
      await panel.locator('#offline').waitFor({ state: 'visible', timeout: 10000 });
      assert.match(await panel.textContent('#offline'), /Sem contato com o servidor/);
    } finally {
      server.resume();
    }
    await panel.locator('#offline').waitFor({ state: 'hidden', timeout: 10000 });
    assert.deepEqual(panel.problems, []);
  });
});
