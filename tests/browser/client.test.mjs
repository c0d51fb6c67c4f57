import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './lib/server.mjs';
import { launchBrowser, newPage, screenshot } from './lib/browser.mjs';
import { login, register, serverState, waitForState, holdUntil, walkTo, openTab } from './lib/client.mjs';

const enemy = (state, id) => state.enemies.find((e) => e.id === id);

describe('web client', () => {
  let server;
  let browser;
  let page;
  const account = { name: 'Ana_1', password: 'senha-forte-1' };

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    page = await newPage(browser);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('registers with the invite code and logs in again, showing refusals as the server words them', async () => {
    await login(page, server.base, { ...account, code: 'nao-e-o-convite' });
    await page.locator('#login-error', { hasText: 'Convite inválido' }).waitFor();

    await register(page, server.base, { ...account, code: server.invite });
    assert.equal(await page.textContent('#hud-name'), 'ana_1');
    assert.equal(await page.textContent('#hud [data-stat=coins]'), '1000');

    await page.click('#logout');
    await page.locator('#login').waitFor({ state: 'visible' });
    await login(page, server.base, { ...account, password: 'senha-errada' });
    await page.locator('#login-error', { hasText: 'Credenciais inválidas' }).waitFor();

    await register(page, server.base, account);
    assert.equal(await page.textContent('#hud-name'), 'ana_1');
  });

  it('draws the map and lists the creatures of the spawn square', async () => {
    await page.locator('#nearby-enemies [data-enemy-id]').nth(2).waitFor();
    const ids = await page.$$eval('#nearby-enemies [data-enemy-id]', (els) => els.map((e) => e.dataset.enemyId).sort());
    assert.deepEqual(ids, ['mob-13', 'mob-14', 'mob-15']);
    assert.equal(await page.textContent('#hud [data-stat=area]'), 'Praça Central');
    assert.match(await page.textContent('#nearby-enemies [data-enemy-id=mob-13]'), /66\/66/);

    // The camera starts on the spawn point; zoomed out with the wheel, the obstacle north of it
    // is drawn where the grid puts it.
    const view = () => page.evaluate(() => document.getElementById('map').dataset.view);
    await page.waitForFunction(() => document.getElementById('map').dataset.view);  // noted after its first frames
    const close = Number((await view()).split(' ')[2]);
    const box = await page.locator('#map').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 500);
    await page.waitForFunction((s) => Number(document.getElementById('map').dataset.view.split(' ')[2]) < s * 0.7, close);
    const rock = await page.evaluate(([mx, mz]) => {
      const c = document.getElementById('map');
      const [ox, oy, scale] = c.dataset.view.split(' ').map(Number);
      return [...c.getContext('2d').getImageData(Math.round(ox + mx * scale), Math.round(oy + mz * scale), 1, 1).data];
    }, [125, 84]);
    assert.deepEqual(rock.slice(0, 3), [0x34, 0x44, 0x3b]);
  });

  it('moves with the keyboard within the speed rule', async () => {
    const start = (await serverState(page)).player;
    const moved = await holdUntil(page, 'KeyD', (s) => s.player.x > start.x + 3, 'a move east');
    assert.ok(Math.abs(moved.player.z - start.z) < 1e-9, 'moving east keeps z');

    await walkTo(page, { x: 125, z: 125 }, 1);
    const toasts = await page.textContent('#toasts');
    assert.ok(!toasts.includes('Velocidade inválida'), `no move was refused: ${toasts}`);
  });

  it('strikes a chosen creature and lowers its HP', async () => {
    const id = 'mob-13';
    const state = await walkTo(page, (s) => {
      const e = enemy(s, id);
      return { x: e.x, z: e.z - 3 };
    }, 1.2);
    const hpBefore = enemy(state, id).hp;

    await page.click(`#nearby-enemies [data-enemy-id=${id}]`);
    // Chosen, as the list shows at its next frame.
    await page.locator(`#nearby-enemies [data-enemy-id=${id}][aria-pressed=true]`).waitFor({ timeout: 5000 });
    // Held: on a slow machine the creature may have stepped out of reach of a single blow.
    const after = await holdUntil(page, 'Digit1', (s) => (enemy(s, id)?.hp ?? 0) < hpBefore, 'the creature to lose HP');
    assert.ok(enemy(after, id).hp < hpBefore);
    await page.waitForFunction(([sel, hp]) => Number(document.querySelector(sel)?.dataset.hp) < hp,
      [`#nearby-enemies [data-enemy-id=${id}]`, hpBefore]);
  });

  it('draws a soul from the cube', async () => {
    await openTab(page, 'souls');
    const rows = page.locator('#panel-souls tbody tr[data-soul-id]');
    await rows.first().waitFor();
    const before = (await serverState(page)).player;
    assert.equal(await rows.count(), before.souls.length);

    await page.click('[data-action=cube]');
    await rows.nth(before.souls.length).waitFor();
    const after = (await serverState(page)).player;
    assert.equal(after.souls.length, before.souls.length + 1);
    assert.equal(after.coins, before.coins - 500);
    assert.equal(after.active, before.active, 'a drawn soul is not equipped');

    await openTab(page, 'nearby');
    await screenshot(page, 'client.png');
    assert.deepEqual(page.problems, []);
  });
});
