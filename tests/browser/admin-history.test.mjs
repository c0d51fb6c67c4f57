// History and undo in the admin panel: a player's timeline of what changed, a restore to
// an earlier point after a before → after confirmation, a soul's trail, and a phone.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './lib/server.mjs';
import { launchBrowser, screenshot } from './lib/browser.mjs';
import { addPlayer, openPanel, overview, playerActs } from './lib/admin.mjs';

/** Everything on screen wider than the page. */
function overflowing() {
  const width = document.documentElement.clientWidth;
  const out = [];
  if (document.documentElement.scrollWidth > width) out.push(`page scrolls sideways: ${document.documentElement.scrollWidth} > ${width}`);
  for (const el of document.querySelectorAll('#history-card *')) {
    const r = el.getBoundingClientRect();
    if (!el.getClientRects().length || r.width === 0) continue;
    if (r.left < -0.5 || r.right > width + 0.5) out.push(`${el.tagName} “${el.textContent.trim().slice(0, 30)}” spans ${r.left}..${r.right}`);
  }
  return out;
}

describe('admin panel history', () => {
  let server;
  let browser;

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    await addPlayer(server, 'dora');
    await playerActs(server, 'dora', { action: 'cube' });
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('shows what changed and restores a player to an earlier point after asking', async () => {
    const panel = await openPanel(browser, server);
    await panel.fill('#hist-player', 'dora');
    await panel.click('#hist-show-player');
    // Newest first: the draw, with its coins and its new soul.
    const newest = panel.locator('#hist-list li').first();
    await newest.locator('.what', { hasText: '+ alma' }).waitFor();
    assert.match(await newest.textContent(), /moedas 1000 → \d+/);
    const soul = (await overview(server)).players.find((p) => p.name === 'dora').souls.at(-1).id;

    await panel.locator('#hist-list > li').last().locator('button', { hasText: 'Restaurar a este ponto' }).click();
    await panel.locator('#hist-ask-title', { hasText: 'Restaurar dora como estava em' }).waitFor();
    const body = await panel.textContent('#hist-ask-body');
    assert.match(body, /moedas \d+ → 1000/);
    assert.match(body, new RegExp(`− alma .*${soul}`));
    await panel.click('#hist-ask button[value=yes]');
    await panel.locator('#hist-message.ok', { hasText: 'dora: restaurado' }).waitFor();
    const dora = (await overview(server)).players.find((p) => p.name === 'dora');
    assert.equal(dora.coins, 1000);
    assert.ok(!dora.souls.some((s) => s.id === soul));

    // The soul's trail: drawn by dora, then gone with the restore.
    await panel.fill('#hist-soul', soul);
    await panel.click('#hist-show-soul');
    await panel.locator('#hist-list li .what', { hasText: 'saiu de dora' }).waitFor();
    assert.equal(await panel.locator('#hist-list > li').count(), 2);
    assert.deepEqual(panel.problems, []);
  });

  it('fits a phone', async () => {
    const phone = await openPanel(browser, server, { viewport: { width: 360, height: 740 }, isMobile: true, hasTouch: true });
    await phone.fill('#hist-player', 'dora');
    await phone.click('#hist-show-player');
    await phone.locator('#hist-list > li button').first().waitFor();
    await phone.locator('#history-card').scrollIntoViewIfNeeded();
    assert.deepEqual(await phone.evaluate(overflowing), []);
    await screenshot(phone, 'panel-history-phone.png');
    assert.deepEqual(phone.problems, []);
  });
});
