// Two operators (two tabs) editing the configuration at once: nothing either sets is lost
// without being asked, and hero rows are renamed or removed only on purpose.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './lib/server.mjs';
import { launchBrowser, screenshot } from './lib/browser.mjs';
import { addPlayer, openPanel, manifest, countPosts } from './lib/admin.mjs';
import { hasAttribute, hasCount, hasText, hasValue, until } from './lib/wait.mjs';

describe('admin panel configuration with two tabs', () => {
  let server;
  let browser;
  let a;
  let b;

  const saved = (page) => page.locator('#config-message.ok', { hasText: 'Configuração salva' }).waitFor();
  // Reloads a tab without edits, so that it starts from what the server holds now.
  const fresh = async (page) => {
    await page.reload();
    await page.locator('#players tbody tr').first().waitFor();
  };
  const heroRow = (page, hero) => page.locator(`#cfg-powers tr[data-orig="${hero}"]`);

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    await addPlayer(server, 'carol');
    a = await openPanel(browser, server);
    b = await openPanel(browser, server);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('keeps both tabs\' changes when they edited different fields', async () => {
    const start = await manifest(server);
    await a.fill('#cfg-news', 'Notícia da aba A');
    await b.check('#cfg-arena');
    await b.check('#cfg-public');
    await b.click('#cfg-save');
    await saved(b);

    await a.click('#cfg-save');
    await saved(a);
    assert.deepEqual(await manifest(server), { ...start, news: 'Notícia da aba A', arena: true, public: true });
    // The save is listed with what changed, from what to what, and stays for the session.
    assert.deepEqual(await a.locator('#config-history > li:first-child li').allTextContents(),
      [`Notícias: “${start.news}” → “Notícia da aba A”`]);
    await a.reload();
    await a.locator('#config-history li[data-key=news]').waitFor();
    // ...and under this save's own line of the audit list.
    const line = a.locator('#audit > li:first-child');
    await until(async () => [await line.textContent(), await line.locator('time').textContent()],
      ([all, time]) => all === `${time}Admin: config Notícias: “${start.news}” → “Notícia da aba A”`, 'the save\'s audit line');
  });

  it('asks which value to keep when both tabs changed the same field', async () => {
    await fresh(b);
    await a.fill('#cfg-news', 'Valor de A');
    await a.fill('#cfg-costs .cost >> nth=1', '2500');
    await b.fill('#cfg-news', 'Valor de B');
    await b.click('#cfg-save');
    await saved(b);

    await a.click('#cfg-save');
    const dialog = a.locator('#ask');
    await dialog.locator('legend', { hasText: 'Notícias' }).waitFor();
    assert.equal(await dialog.locator('fieldset').count(), 1, 'only the field changed on both sides is asked about');
    const text = await dialog.textContent();
    assert.ok(text.includes('Valor de A') && text.includes('Valor de B'), text);
    assert.equal((await manifest(server)).news, 'Valor de B', 'nothing is sent before the answer');
    await screenshot(a, 'panel-conflict.png');

    await dialog.locator('input[value=theirs]').check();
    await a.click('#ask button[value=save]');
    await saved(a);
    const now = await manifest(server);
    assert.equal(now.news, 'Valor de B');
    assert.equal(now.fusion_costs[1], 2500, 'the field only this tab changed is saved');
  });

  it('renames and removes a hero only when confirmed, and never drops another row', async () => {
    await fresh(b);
    const start = (await manifest(server)).powers;

    // Clearing a name asks; saying no puts the name back.
    await heroRow(a, 'Bills').locator('.power-hero').fill('');
    await heroRow(a, 'Bills').locator('.power-hero').press('Tab');
    await a.locator('#ask-title', { hasText: 'Remover o herói Bills?' }).waitFor();
    await a.click('#ask button[value=no]');
    await hasValue(heroRow(a, 'Bills').locator('.power-hero'), 'Bills');

    // A name another row has is refused outright.
    await heroRow(a, 'Freeza').locator('.power-hero').fill('Goku');
    await heroRow(a, 'Freeza').locator('.power-hero').press('Tab');
    await a.locator('#config-message.error', { hasText: 'Já existe a linha Goku' }).waitFor();
    await hasValue(heroRow(a, 'Freeza').locator('.power-hero'), 'Freeza');

    // Meanwhile the other tab changes Goku.
    await heroRow(b, 'Goku').locator('.power-value').fill('120');
    await b.click('#cfg-save');
    await saved(b);

    await heroRow(a, 'Freeza').locator('.power-hero').fill('Zamasu');
    await heroRow(a, 'Freeza').locator('.power-hero').press('Tab');
    await a.locator('#ask-title', { hasText: 'Renomear Freeza para Zamasu?' }).waitFor();
    await a.click('#ask button[value=yes]');
    await heroRow(a, 'Bills').locator('.power-remove').click();
    await a.locator('#ask-title', { hasText: 'Remover o herói Bills?' }).waitFor();
    await a.click('#ask button[value=yes]');
    await a.click('#cfg-save');
    await saved(a);

    const { Bills, Freeza, ...others } = start;
    assert.deepEqual((await manifest(server)).powers, { ...others, Goku: 120, Zamasu: Freeza });
    await hasCount(a.locator('#cfg-powers tr'), Object.keys(start).length - 1);
  });

  it('sends one save for a double-click and names the field and range of a bad value', async () => {
    const counter = countPosts(a);
    // The save is held at the network while the second click lands.
    let release;
    const held = new Promise((resolve) => {
      a.route('**/api/admin', async (route) => {
        if (route.request().method() !== 'POST') return route.continue();
        resolve();
        await new Promise((r) => { release = r; });
        return route.continue();
      });
    });
    await a.fill('#cfg-news', 'Clique duplo');
    await a.dblclick('#cfg-save');
    await held;
    assert.equal(await a.isDisabled('#cfg-save'), true, 'disabled while the save is under way');
    release();
    await saved(a);
    await a.unroute('**/api/admin');
    await until(() => a.isEnabled('#cfg-save'), Boolean, 'the save button enabled again');
    assert.equal(counter.posts, 1);

    for (const [field, value, text] of [
      ['#cfg-costs .cost >> nth=2', '1e30', 'Preço inválido: custo de fusão R2 “1e30” não é um número inteiro de 0 a 100.000.000'],
      ['#cfg-powers tr[data-orig=Goku] .power-value', '10001', 'Poder inválido: Goku deve ter um número inteiro de 1 a 10.000'],
      ['#cfg-news', 'x'.repeat(70000), 'Texto longo demais: Notícias tem 70.000 caracteres'],
    ]) {
      await a.fill(field, value);
      await a.click('#cfg-save');
      await a.locator('#config-message.error', { hasText: text }).waitFor();
      await hasAttribute(a.locator(field), 'aria-invalid', 'true', `${field} marked invalid`);
      await a.click('#cfg-reset');
      await hasText(a.locator('#config-message'), '', 'discarding to clear the old error');
    }
    assert.equal(counter.posts, 1, 'refused locally: nothing sent');
    assert.deepEqual([...a.problems, ...b.problems], []);
  });

  it('merges again when another tab saved between its read and its write, and asks as before', async () => {
    await fresh(a);
    await fresh(b);
    // A's save has read the server and is on its way when B's save lands first.
    const sent = [];
    let release;
    const held = new Promise((resolve) => {
      a.route('**/api/admin', async (route) => {
        if (route.request().method() !== 'POST') return route.continue();
        sent.push({ ifMatch: route.request().headers()['if-match'], body: route.request().postDataJSON() });
        if (sent.length === 1) {
          resolve();
          await new Promise((r) => { release = r; });
        }
        return route.continue();
      });
    });
    await a.fill('#cfg-news', 'Corrida: A');
    await a.click('#cfg-save');
    await held;
    await b.fill('#cfg-news', 'Corrida: B');
    await b.check('#cfg-arena');
    await b.click('#cfg-save');
    await saved(b);
    const arena = (await manifest(server)).arena;
    release();

    // The server refuses A's stale write (412); A merges onto what B saved and asks about
    // the field both changed, keeping the one only B changed.
    const dialog = a.locator('#ask');
    await dialog.locator('legend', { hasText: 'Notícias' }).waitFor();
    assert.equal(await dialog.locator('fieldset').count(), 1);
    assert.match(await dialog.textContent(), /Corrida: B/);
    await dialog.locator('input[value=mine]').check();
    await a.click('#ask button[value=save]');
    await saved(a);
    await a.unroute('**/api/admin');
    const now = await manifest(server);
    assert.equal(now.news, 'Corrida: A');
    assert.equal(now.arena, arena, 'B\'s change to a field A never touched stays');
    assert.equal(sent.length, 2);
    assert.match(sent[0].ifMatch, /^"[0-9a-f]{16}"$/);
    assert.notEqual(sent[1].ifMatch, sent[0].ifMatch, 'the second write names what B saved');
    assert.deepEqual([...a.problems, ...b.problems], []);
  });

  it('warns before a tab with unsaved edits is closed', async () => {
    await b.fill('#cfg-news', 'Ainda não salvo');
    const asked = new Promise((resolve) => b.once('dialog', (d) => { resolve(d.type()); d.accept(); }));
    await b.close({ runBeforeUnload: true });
    assert.equal(await asked, 'beforeunload');
  });
});
