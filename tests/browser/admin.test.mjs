import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './lib/server.mjs';
import { launchBrowser, newPage, screenshot } from './lib/browser.mjs';
import { register } from './lib/client.mjs';
import { hasText, hasValue, reads } from './lib/wait.mjs';

describe('admin panel', () => {
  let server;
  let browser;
  let panel;
  let player;

  const manifest = async () => (await fetch(`${server.base}/api/manifest`)).json();

  async function enterKey(key) {
    await panel.fill('#key', key);
    await panel.click('#key-form button[type=submit]');
  }

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    player = await newPage(browser);
    panel = await newPage(browser);
    await register(player, server.base, { name: 'carol', password: 'senha-da-carol', code: server.invite });
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('refuses a wrong key with the server text and keeps nothing of it', async () => {
    await panel.goto(`${server.adminBase}/`);
    await enterKey('chave-errada');
    await panel.locator('#key-error', { hasText: 'Chave inválida' }).waitFor();
    assert.equal(await panel.isHidden('#panel'), true);
    assert.equal(await panel.evaluate(() => sessionStorage.getItem('vrd.adminKey')), null);
  });

  it('lists the players and bans one, whose client is then turned away', async () => {
    await enterKey(server.adminKey);
    const row = panel.locator('#players tr[data-player=carol]');
    await row.waitFor();
    const cells = ['name', 'coins', 'gems', 'souls', 'admin', 'owner', 'ban', 'mute'];
    await reads(() => Promise.all(cells.map((f) => row.locator(`[data-field=${f}]`).textContent())),
      ['carol', '1000', '0', '1', 'não', 'não', '—', '—'], 'carol\'s row');
    assert.ok(!panel.url().includes(server.adminKey));
    assert.ok(!(await panel.content()).includes(server.adminKey), 'the key is not in the page');

    await row.click();
    await panel.click('[data-admin-action=ban1]');
    await panel.locator('#ask-title', { hasText: 'Banir carol por 1 hora?' }).waitFor();
    await panel.click('#ask button[value=yes]');
    await panel.locator('#message.ok', { hasText: 'carol' }).waitFor();
    await panel.locator('#players tr[data-player=carol] [data-field=ban] .active-until').waitFor();
    await hasText(panel.locator('#audit li:first-child'), /Admin: ban1 carol$/);

    await player.locator('#login-error', { hasText: 'Acesso bloqueado' }).waitFor();
    await player.locator('#login').waitFor({ state: 'visible' });
  });

  it('saves a complete configuration and shows the refusal of a bad one', async () => {
    const before = await manifest();
    await panel.fill('#cfg-news', 'Arena aberta hoje!');
    await panel.check('#cfg-arena');
    await panel.click('#cfg-save');
    await panel.locator('#config-message.ok', { hasText: 'Configuração salva' }).waitFor();

    const saved = await manifest();
    assert.deepEqual(saved, { ...before, news: 'Arena aberta hoje!', arena: true });

    await panel.fill('#cfg-costs .cost >> nth=0', '-1');
    await panel.click('#cfg-save');
    await panel.locator('#config-message.error', { hasText: 'Preço inválido' }).waitFor();
    assert.deepEqual(await manifest(), saved);
    await hasValue(panel.locator('#cfg-costs .cost >> nth=0'), '-1', 'a refused edit to stay on screen');

    await screenshot(panel, 'admin.png', { fullPage: true });
    assert.deepEqual([...panel.problems, ...player.problems], []);
  });
});
