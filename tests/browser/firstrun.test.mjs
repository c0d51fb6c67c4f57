import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './lib/server.mjs';
import { launchBrowser, newPage, screenshot } from './lib/browser.mjs';
import { register, serverState, waitForState, walkTo, openTab } from './lib/client.mjs';
import { hasAttribute, hasCount, hasText } from './lib/wait.mjs';

const enemy = (state, id) => state.enemies.find((e) => e.id === id);
const PHONE = { hasTouch: true, isMobile: true };

async function setArena(server, open) {
  const headers = { 'X-Admin-Key': server.adminKey, 'Content-Type': 'application/json' };
  const { config } = await (await fetch(`${server.adminBase}/api/admin`, { headers })).json();
  const res = await fetch(`${server.adminBase}/api/admin`, {
    method: 'POST', headers, body: JSON.stringify({ action: 'config', config: { ...config, arena: open } }),
  });
  assert.equal(res.status, 200, await res.text());
}

/** Texts drawn over the map that share pixels, frame by frame, and texts drawn off the canvas. */
const textClashes = (page) => page.evaluate(() => {
  const { width, height } = document.getElementById('map');
  const clashes = [];
  const off = [];
  let crowded = 0;
  for (const f of window.vrdProbe.frames) {
    const b = f.boxes;
    if (b.filter((x) => x.kind !== 'label' && x.kind !== 'area').length >= 3) crowded += 1;
    for (let i = 0; i < b.length; i++) {
      const p = b[i];
      if (p.x < 0 || p.y < 0 || p.x + p.w > width + 0.5 || p.y + p.h > height + 0.5) off.push(p.text);
      for (let j = i + 1; j < b.length; j++) {
        const q = b[j];
        if (p.x < q.x + q.w && q.x < p.x + p.w && p.y < q.y + q.h && q.y < p.y + p.h) clashes.push(`${p.text} / ${q.text}`);
      }
    }
  }
  return { frames: window.vrdProbe.frames.length, crowded, clashes: [...new Set(clashes)], off: [...new Set(off)] };
});

/**
 * What of the game screen lies outside the viewport or is cut: elements beyond the
 * sides (anywhere), beyond the top or bottom (outside the scrolling panel), and text
 * cut by its own box.
 */
const layoutFaults = (page) => page.evaluate(() => {
  const faults = [];
  const W = window.innerWidth;
  const H = window.innerHeight;
  for (const el of document.querySelectorAll('#game *')) {
    const r = el.getBoundingClientRect();
    if (!r.width || !r.height || el.closest('[hidden]') || el.closest('.sr-only')) continue;
    const name = `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}.${el.className} "${el.textContent.slice(0, 30)}"`;
    if (r.left < -0.5 || r.right > W + 0.5) faults.push(`sideways: ${name} ${Math.round(r.left)}..${Math.round(r.right)}`);
    if (!el.closest('.side') && (r.top < -0.5 || r.bottom > H + 0.5)) faults.push(`up/down: ${name} ${Math.round(r.top)}..${Math.round(r.bottom)}`);
    const style = getComputedStyle(el);
    const scrolls = /(auto|scroll)/.test(style.overflowX);
    if (!scrolls && el.children.length === 0 && el.scrollWidth > el.clientWidth + 1 && style.display !== 'inline') {
      faults.push(`cut: ${name} ${el.scrollWidth} > ${el.clientWidth}`);
    }
  }
  if (document.documentElement.scrollWidth > W) faults.push(`page scrolls sideways: ${document.documentElement.scrollWidth}`);
  return faults;
});

/** The knock-out banner and the next-target box with their longest texts. */
const showLongBanners = (page) => page.evaluate(() => {
  const ko = document.getElementById('knockout');
  ko.querySelector('[data-ko-story]').textContent = 'Derrubado por Guarda do chefe. Perdeu a forma 10 e Ki 100 → 60; HP cheio de novo.';
  ko.querySelector('[data-ko-text]').textContent = 'Volta em 30 s · um médico pode resgatar você';
  ko.hidden = false;
  const next = document.getElementById('next-target');
  next.querySelector('[data-next-name]').textContent = 'Fera pequena · 24 m';
  next.hidden = false;
});

const hideBanners = (page) => page.evaluate(() => {
  document.getElementById('knockout').hidden = true;
  document.getElementById('next-target').hidden = true;
});

/** Whether an element lies wholly inside another (both by selector). */
const inside = (page, inner, outer) => page.evaluate(([a, b]) => {
  const r = document.querySelector(a).getBoundingClientRect();
  const o = document.querySelector(b).getBoundingClientRect();
  return r.width > 0 && r.left >= o.left - 0.5 && r.right <= o.right + 0.5 && r.top >= o.top - 0.5 && r.bottom <= o.bottom + 0.5;
}, [inner, outer]);

describe('the first minutes of a new player', () => {
  let server;
  let browser;
  let page;

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    page = await newPage(browser);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('says at registration that names are kept in lower case', async () => {
    await page.goto(`${server.base}/`);
    await page.fill('#login-name', 'Novato');
    await page.locator('#login-name-hint', { hasText: 'Você entra como “novato”' }).waitFor();
  });

  it('guides a new player to a creature, through a fight whose texts never overlap, a draw revealed, and equipping it', async () => {
    await register(page, server.base, { name: 'Novato', password: 'senha-do-novato', code: server.invite });
    const guide = page.locator('#guide');
    await page.locator('#guide[data-step=find]').waitFor();
    await hasText(guide, /Fera (pequena|grande) a \d+ m ao sul/);
    await screenshot(page, 'first.png');

    // Into the middle of the three creatures south of the spawn point: all of them join the fight.
    await walkTo(page, { x: 125, z: 142 }, 1.5);
    await page.locator('#guide[data-step=target]').waitFor();
    await page.keyboard.press('KeyR');
    await page.locator('#guide[data-step=kill]').waitFor();
    const id = await page.getAttribute('#nearby-enemies [aria-pressed=true]', 'data-enemy-id');

    await page.evaluate(() => { window.vrdProbe = { frames: [] }; });
    await page.keyboard.down('Digit1');
    try {
      await page.waitForFunction(() => window.vrdProbe.frames.some((f) => f.rings.length && f.texts.length), null, { timeout: 8000 })
        .then(() => screenshot(page, 'fight.png'), () => {});
      await waitForState(page, (s) => !enemy(s, id), 'the first kill', 15000);
    } finally {
      await page.keyboard.up('Digit1');
    }
    await page.locator('#guide[data-step=draw]').waitFor();
    // A few dozen frames longer, while the other creatures keep striking and the numbers fade.
    const seen = await page.evaluate(() => window.vrdProbe.frames.length);
    await page.waitForFunction((n) => window.vrdProbe.frames.length >= n + 45, seen, { timeout: 15000 });
    const fight = await textClashes(page);
    await page.evaluate(() => { window.vrdProbe = null; });
    assert.ok(fight.crowded > 0, `the fight drew several texts at once in some frames (${fight.frames} frames)`);
    assert.deepEqual(fight.clashes, [], 'no two texts over the map overlap');
    assert.deepEqual(fight.off, [], 'no text is drawn off the map');

    const before = (await serverState(page)).player;
    await page.click('[data-action=cube]');
    const reveal = page.locator('#reveal');
    await reveal.waitFor();
    // Held by the pointer: it stays however slow the machine is.
    await reveal.hover();
    const after = (await serverState(page)).player;
    const drawn = after.souls.find((s) => !before.souls.some((b) => b.id === s.id));
    assert.equal(await reveal.locator('.reveal-hero').textContent(), drawn.hero);
    assert.match(await reveal.locator('.reveal-rarity').textContent(), new RegExp(`^(Comum|Incomum|Rara|Épica) · ${drawn.variant} · nv 1$`));
    assert.match(await reveal.locator('.reveal-power').textContent(), /^Poder \d+$/);
    await page.locator('#guide[data-step=look]').waitFor();
    await screenshot(page, 'draw.png');

    await page.click('#reveal-equip');
    await waitForState(page, (s) => s.player.active === drawn.id, 'the drawn soul equipped');
    await reveal.waitFor({ state: 'hidden' });
    await page.locator('#guide[data-step=done]').waitFor();

    // Done once for this browser: after a reload only the next goal shows, no step.
    await page.reload();
    await page.locator('#hud [data-stat=coins]').waitFor();
    await page.locator('#guide[data-step=goal]').waitFor();
    assert.deepEqual(page.problems, []);
  });

  it('shows a button only where it applies and greys it with the reason when it cannot be used yet', async () => {
    // A new player is no administrator, and the arena is closed.
    for (const action of ['fragment', 'arena', 'medic', 'rescue', 'claim_rest']) {
      assert.equal(await page.locator(`[data-action=${action}]`).isVisible(), false, `${action} is hidden`);
    }
    const { coins, gems } = (await serverState(page)).player;
    if (gems < 20) await page.locator('[data-action=gem_cube][aria-disabled=true] .why', { hasText: `faltam ${20 - gems}` }).waitFor();
    if (coins >= 500) {
      await page.click('[data-action=cube]');
      await waitForState(page, (s) => s.player.coins === coins - 500, 'a second draw');
    }
    const left = 500 - (await serverState(page)).player.coins;
    await page.locator('[data-action=cube][aria-disabled=true] .why', { hasText: `faltam ${left}` }).waitFor();
    await hasAttribute(page.locator('[data-action=cube]'), 'title', /^Faltam \d+ moedas/);

    // Clicked anyway, the server's own words come back.
    await page.click('[data-action=cube]', { force: true });
    await page.locator('#toasts .toast.error', { hasText: 'Moedas insuficientes' }).waitFor();

    await setArena(server, true);
    await page.locator('[data-action=arena]').waitFor();
    await setArena(server, false);
    await page.locator('[data-action=arena]').waitFor({ state: 'hidden' });

    // The owner is an administrator: the daily fragment is there.
    const owner = await newPage(browser);
    await register(owner, server.base, { name: 'dona', password: 'senha-da-dona', code: server.ownerCode });
    await owner.locator('[data-action=fragment]').waitFor();
    await owner.context().close();

    // Nothing of the desktop page is outside the window or cut, banners and toasts included.
    await showLongBanners(page);
    assert.deepEqual(await layoutFaults(page), []);
    await hideBanners(page);

    // Every text of the desktop page is 13 px or more.
    const small = await page.evaluate(() => [...document.querySelectorAll('#game *')]
      .filter((el) => el.offsetParent && [...el.childNodes].some((n) => n.nodeType === 3 && n.data.trim()))
      .filter((el) => parseFloat(getComputedStyle(el).fontSize) < 13)
      .map((el) => `${el.tagName}.${el.className}: ${el.textContent.slice(0, 20)}`));
    assert.deepEqual(small, []);
    assert.deepEqual(page.problems, []);
  });

  for (const [width, height] of [[390, 844], [360, 740]]) {
    it(`fits a ${width}×${height} phone: nothing outside the screen or cut, no key hints`, async () => {
      const phone = await newPage(browser, { viewport: { width, height }, ...PHONE });
      await register(phone, server.base, { name: `fone${width}`, password: 'senha-do-fone', code: server.invite });
      await phone.locator('#touch [data-touch=hit]').waitFor();
      await phone.locator('#guide[data-step=find]').waitFor();
      await hasCount(phone.locator('kbd:visible'), 0, 'no keyboard hints on touch');
      assert.deepEqual(await layoutFaults(phone), []);

      // The longest banner texts, and a toast.
      await showLongBanners(phone);
      await phone.click('[data-action=gem_cube]', { force: true });
      await phone.locator('#toasts .toast.error', { hasText: 'Gemas insuficientes' }).waitFor();
      for (const sel of ['#knockout', '#next-target', '#toasts .toast']) {
        assert.ok(await inside(phone, sel, '.map-box'), `${sel} inside the map`);
      }
      assert.ok(!(await phone.locator('#touch').evaluate((touch) => {
        const t = document.querySelector('#toasts').getBoundingClientRect();
        return [...touch.querySelectorAll('.stick, .touch-buttons')].some((c) => {
          const r = c.getBoundingClientRect();
          return r.left < t.right && t.left < r.right && r.top < t.bottom && t.top < r.bottom;
        });
      })), 'toasts stay clear of the controls');
      assert.deepEqual(await layoutFaults(phone), []);
      await hideBanners(phone);

      // A draw: the reveal, then the souls table with its buttons.
      await phone.click('[data-action=cube]');
      await phone.locator('#reveal').waitFor();
      await phone.locator('#reveal').hover();
      assert.ok(await inside(phone, '#reveal', '.map-box'), 'the reveal inside the map');
      await phone.click('#reveal-close');
      await openTab(phone, 'souls');
      for (const sel of ['#fusion', '#panel-souls [data-equip]']) {
        await phone.locator(sel).scrollIntoViewIfNeeded();
        assert.ok(await inside(phone, sel, '.side'), `${sel} inside the panel`);
      }
      assert.deepEqual(await layoutFaults(phone), []);
      assert.deepEqual(phone.problems, []);
      await phone.context().close();
    });
  }
});
