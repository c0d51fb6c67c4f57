import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './lib/server.mjs';
import { launchBrowser, newPage, screenshot } from './lib/browser.mjs';
import { register, serverState, waitForState, holdUntil, walkTo } from './lib/client.mjs';
import { hasAttribute, hasText, until } from './lib/wait.mjs';

const enemy = (state, id) => state.enemies.find((e) => e.id === id);

/** Starts keeping the texts that the map's effects draw (damage numbers, popups). */
const watchEffects = (page) => page.evaluate(() => { window.vrdProbe = { frames: [] }; });
/**
 * How many times a damage number came up over the map: a frame with more copies of a text
 * than the frame before shows a new one, so two blows of the same damage count twice.
 */
const damageNumbers = (page) => page.evaluate(() => {
  let shown = 0;
  let before = new Map();
  for (const f of window.vrdProbe.frames) {
    const now = new Map();
    for (const t of f.texts) if (/^-\d+$/.test(t)) now.set(t, (now.get(t) ?? 0) + 1);
    for (const [t, n] of now) shown += Math.max(0, n - (before.get(t) ?? 0));
    before = now;
  }
  return shown;
});

async function openArena(server) {
  const headers = { 'X-Admin-Key': server.adminKey, 'Content-Type': 'application/json' };
  const { config } = await (await fetch(`${server.adminBase}/api/admin`, { headers })).json();
  const res = await fetch(`${server.adminBase}/api/admin`, {
    method: 'POST', headers, body: JSON.stringify({ action: 'config', config: { ...config, arena: true } }),
  });
  assert.equal(res.status, 200, await res.text());
}

describe('the client in play', () => {
  let server;
  let browser;
  let ana;
  let bia;

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    ana = await newPage(browser);
    await register(ana, server.base, { name: 'ana', password: 'senha-da-ana', code: server.invite });
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('floats the damage of each hit, strikes again while 1 is held, and offers the next target after the kill', async () => {
    const id = 'mob-13';
    const start = await walkTo(ana, (s) => ({ x: enemy(s, id).x, z: enemy(s, id).z - 3 }), 1.2);
    const hpBefore = enemy(start, id).hp;
    await ana.click(`#nearby-enemies [data-enemy-id=${id}]`);
    await watchEffects(ana);

    // Held, the key strikes at the attack pause; the first blow's number floats over the creature.
    const hit = await holdUntil(ana, 'Digit1', (s) => (enemy(s, id)?.hp ?? 0) < hpBefore, 'the first hit');
    const damage = hpBefore - enemy(hit, id).hp;
    await ana.waitForFunction((text) => window.vrdProbe.frames.some((f) => f.texts.includes(text)), `-${damage}`);

    // Held again until the creature (66 HP) falls.
    await ana.keyboard.down('Digit1');
    try {
      await waitForState(ana, (s) => !enemy(s, id), 'the kill', 8000);
    } finally {
      await ana.keyboard.up('Digit1');
    }
    await ana.locator('#toasts .toast', { hasText: 'Fera grande derrotada' }).waitFor();
    await ana.waitForFunction(() => window.vrdProbe.frames.some((f) => f.texts.some((t) => t.startsWith('Derrotada!'))));
    assert.ok(await damageNumbers(ana) >= 2, 'a number for each blow');

    await ana.locator('#next-target').waitFor();
    await ana.click('#next-target');
    const chosen = await until(() => ana.getAttribute('#nearby-enemies [aria-pressed=true]', 'data-enemy-id').catch(() => null),
      Boolean, 'a creature chosen from the offer');
    assert.ok(['mob-14', 'mob-15'].includes(chosen), `the nearest creature left is offered, got ${chosen}`);
    // Creatures walk, and the fallen one is back within seconds on a slow machine: the order
    // by distance may have changed since the offer, but R always moves on to another one.
    // The list shows it at the next frame.
    await ana.keyboard.press('KeyR');
    await ana.waitForFunction(
      (was) => document.querySelector('#nearby-enemies [aria-pressed=true]')?.dataset.enemyId !== was, chosen,
    ).catch(() => assert.fail(`R again takes another creature, still ${chosen}`));
    const next = await ana.getAttribute('#nearby-enemies [aria-pressed=true]', 'data-enemy-id');
    assert.notEqual(next, chosen);
    assert.deepEqual(ana.problems, []);
  });

  it('greys a button while its action cools down, counting the seconds', async () => {
    const charge = ana.locator('[data-action=charge]');
    await charge.click();
    await ana.locator('[data-action=charge][aria-disabled=true] .countdown', { hasText: /^[23] s$/ }).waitFor();
    const first = await charge.locator('.countdown').textContent();
    await ana.waitForFunction((was) => {
      const text = document.querySelector('[data-action=charge] .countdown').textContent;
      return text !== was && text !== '';
    }, first);
    await ana.locator('[data-action=charge]:not([aria-disabled])').waitFor({ timeout: 5000 });
    await hasText(charge.locator('.countdown'), '');
  });

  it('counts down a landed skill from the cooldown the server publishes', async () => {
    const rules = await (await fetch(`${server.base}/api/rules`)).json();
    const cooldown = rules.actions.skill.cooldown;
    assert.ok(cooldown > 1, JSON.stringify(rules.actions.skill));
    // The nearest creatures first; one may stand where the walk cannot reach it.
    const me = (await serverState(ana)).player;
    const near = (await serverState(ana)).enemies
      .map((e) => ({ id: e.id, d: Math.hypot(e.x - me.x, e.z - me.z) }))
      .sort((a, b) => a.d - b.d);
    let landed = null;
    for (const { id } of near.slice(0, 4)) {
      const reached = await walkTo(ana, (s) => ({ x: enemy(s, id).x, z: enemy(s, id).z - 3 }), 1.5).catch(() => null);
      if (!reached) continue;
      await ana.click(`#nearby-enemies [data-enemy-id=${id}]`).catch(() => {});
      await ana.keyboard.press('Digit2');
      landed = await waitForState(ana, (s) => s.player.last_skill > 0, 'the skill', 2000).catch(() => null);
      if (landed) break;
    }
    assert.ok(landed, 'the skill landed');
    // Read at once: the countdown starts at the published cooldown (a second or two may tick
    // by on a loaded machine; a client with a number of its own would be off by more).
    const count = ana.locator('[data-action=skill][aria-disabled=true] .countdown', { hasText: /^\d+ s$/ });
    await count.waitFor();
    const shown = Number.parseInt(await count.textContent(), 10);
    assert.ok(shown <= cooldown && shown >= cooldown - 2, `countdown ${shown} s for a cooldown of ${cooldown} s`);
  });

  it('opens the help with "?" and remembers the sound switch across a reload', async () => {
    await ana.keyboard.press('?');
    const help = ana.locator('#help[open]');
    await help.waitFor();
    const text = await help.textContent();
    for (const topic of ['Almas.', 'Ki.', 'Formas.', 'Arena.', 'Descanso.', 'segurado']) assert.ok(text.includes(topic), topic);
    await ana.keyboard.press('Escape');
    await help.waitFor({ state: 'detached' });

    assert.equal(await ana.getAttribute('#mute', 'aria-pressed'), 'false');
    await ana.click('#mute');
    await ana.reload();
    await ana.locator('#hud [data-stat=coins]').waitFor();
    await hasAttribute(ana.locator('#mute'), 'aria-pressed', 'true');
    await hasText(ana.locator('#mute'), 'Mudo');
  });

  it('tells a knock-out in the arena with its respawn countdown, the PvP kill and the rescue', async () => {
    await openArena(server);
    bia = await newPage(browser);
    await register(bia, server.base, { name: 'bia', password: 'senha-da-bia', code: server.invite });
    for (const page of [ana, bia]) {
      await page.click('[data-action=arena]');
      await waitForState(page, (s) => s.player.arena, 'entering the arena');
      await page.click('[data-action=pvp]');
      await waitForState(page, (s) => s.player.pvp, 'PvP on');
    }
    await ana.click('#nearby-players [data-player-name=bia]');
    await ana.keyboard.down('Digit1');
    try {
      // About ten hits at one per 800 ms; a loaded machine stretches them.
      await waitForState(bia, (s) => s.player.downed_until > 0, 'bia downed', 30000);
    } finally {
      await ana.keyboard.up('Digit1');
    }

    const banner = bia.locator('#knockout');
    await banner.waitFor();
    const seconds = async () => Number((await banner.textContent()).match(/Volta em (\d+) s/)[1]);
    const first = await seconds();
    assert.ok(first > 20 && first <= 30, `countdown starts near 30 s: ${first}`);
    await bia.waitForFunction((n) => {
      const m = document.getElementById('knockout').textContent.match(/Volta em (\d+) s/);
      return m && Number(m[1]) < n;
    }, first);
    await ana.locator('#toasts .toast', { hasText: 'Você derrotou bia!' }).waitFor();
    await bia.locator('#knockout [data-ko-story]', { hasText: 'Derrubado por ana.' }).waitFor();
    await screenshot(bia, 'knockout.png');

    await ana.click('[data-action=medic]');
    await waitForState(ana, (s) => s.player.medic, 'medic on');
    await ana.keyboard.press('KeyF');
    await ana.locator('#toasts .toast', { hasText: 'Resgate concluído' }).waitFor();
    await bia.locator('#toasts .toast', { hasText: 'Você foi resgatado!' }).waitFor();
    await banner.waitFor({ state: 'hidden' });
    assert.deepEqual([...ana.problems, ...bia.problems], []);
  });

  it('shows "Reconectando…" while the server does not answer and takes it away when it does', async () => {
    const banner = bia.locator('#reconnecting');
    assert.equal(await banner.isVisible(), false);
    server.pause();
    try {
      await banner.waitFor({ timeout: 8000 });
      await hasText(banner, 'Reconectando…');
    } finally {
      server.resume();
    }
    await banner.waitFor({ state: 'hidden', timeout: 8000 });
    assert.equal(await bia.locator('#game').isVisible(), true, 'the session goes on');
  });
});

describe('the client on a phone', () => {
  let server;
  let browser;
  let page;

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    page = await newPage(browser, { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    await register(page, server.base, { name: 'celular', password: 'senha-do-celular', code: server.invite });
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('walks with the touch stick, with the controls and the map inside a 390 px screen', async () => {
    const stick = page.locator('#touch .stick');
    await stick.waitFor();
    await page.locator('#touch [data-touch=hit]').waitFor();
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 390, `no sideways scrolling: ${width}`);

    const box = await stick.boundingBox();
    const cx = box.x + box.width / 2;
    const cy = box.y + box.height / 2;
    const start = (await serverState(page)).player;
    const cdp = await page.context().newCDPSession(page);
    const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
    await touch('touchStart', [{ x: cx, y: cy }]);
    await touch('touchMove', [{ x: cx + box.width / 2, y: cy }]);
    try {
      await waitForState(page, (s) => s.player.x > start.x + 4, 'a walk east');
    } finally {
      await touch('touchEnd', []);
    }
    const moved = (await serverState(page)).player;
    assert.ok(Math.abs(moved.z - start.z) < 0.5, `the stick held east keeps z: ${moved.z}`);
    await screenshot(page, 'phone.png');
    assert.deepEqual(page.problems, []);
  });
});
