// The first hour of a new player: what a draw means next to the soul worn, the goal
// in view after the guide, attacks without a chosen target, notices of team and trade
// events, explained refusals, the phone layout and accessibility.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './lib/server.mjs';
import { launchBrowser, newPage } from './lib/browser.mjs';
import { login, register, serverState, waitForState, walkTo, openTab } from './lib/client.mjs';

const PHONE = { hasTouch: true, isMobile: true };

async function admin(server, body) {
  const headers = { 'X-Admin-Key': server.adminKey, 'Content-Type': 'application/json' };
  const res = await fetch(`${server.adminBase}/api/admin`, { method: 'POST', headers, body: JSON.stringify(body) });
  assert.equal(res.status, 200, await res.text());
}

async function configWith(server, change) {
  const headers = { 'X-Admin-Key': server.adminKey };
  const { config } = await (await fetch(`${server.adminBase}/api/admin`, { headers })).json();
  await admin(server, { action: 'config', config: change(structuredClone(config)) });
  return config;
}

/** A page whose guide has the first three steps behind it, as after a first kill. */
async function pastFirstKill(browser, opts = {}) {
  const page = await newPage(browser, opts);
  await page.addInitScript(() => {
    if (!localStorage.getItem('vrd.guide')) localStorage.setItem('vrd.guide', JSON.stringify({ done: ['find', 'target', 'kill'] }));
  });
  return page;
}

// The power of a soul worn at its own level in the base form, from the configuration.
const CLASS_POWERS = { Fighter: 92, Thor: 96, 'Místico': 85, 'Guardião': 90, Ninja: 78, Tecnomante: 88, Fera: 94, Corredor: 79, Vanguarda: 93 };
const power = (soul, config) => Math.round(1.27 ** soul.rarity * Math.max(1, config.powers[soul.hero] || CLASS_POWERS[soul.hero] || 0) * (soul.level / 50 + 0.5));

let players = 0;
const account = (server, prefix) => ({ name: `${prefix}${++players}`, password: 'senha-do-jogador', code: server.invite });

/** Draws with the coin cube and returns the reveal's verdict beside what the server holds. */
async function drawAndRead(page) {
  const before = (await serverState(page)).player;
  await page.click('[data-action=cube]');
  const reveal = page.locator('#reveal');
  await reveal.waitFor();
  await reveal.hover();
  const state = await serverState(page);
  const drawn = state.player.souls.find((s) => !before.souls.some((b) => b.id === s.id));
  const equipped = state.player.souls.find((s) => s.id === state.player.active);
  return {
    drawn, equipped, config: state.config,
    verdict: await reveal.getAttribute('data-verdict'),
    equipPrimary: await page.locator('#reveal-equip').evaluate((b) => b.classList.contains('primary')),
    closePrimary: await page.locator('#reveal-close').evaluate((b) => b.classList.contains('primary')),
    sides: await reveal.locator('.reveal-side strong').allTextContents(),
  };
}

describe('the first hour of a new player', () => {
  let server;
  let browser;

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('puts a weaker draw beside the soul worn, keeps "Equipar" secondary and counts looking as the guide\'s last step', async () => {
    // Nothing drawn from the coin cube can match a starting soul this strong.
    const saved = await configWith(server, (c) => ({ ...c, powers: { ...c.powers, Goku: 10000 } }));
    try {
      const page = await pastFirstKill(browser);
      await register(page, server.base, account(server, 'fraco'));
      await page.locator('#guide[data-step=draw]').waitFor();
      const r = await drawAndRead(page);
      assert.equal(r.verdict, 'weaker');
      assert.equal(r.equipPrimary, false, '"Equipar" is not the main button');
      assert.equal(r.closePrimary, true, 'keeping the worn soul is');
      assert.deepEqual(r.sides, [String(power(r.drawn, r.config)), String(power(r.equipped, r.config))]);
      await page.locator('#reveal .reveal-verdict', { hasText: 'continue com a atual' }).waitFor();
      await page.locator('#guide[data-step=look]').waitFor();
      await page.click('#reveal-close');
      await page.locator('#guide[data-step=done]').waitFor();
      assert.equal((await serverState(page)).player.active, r.equipped.id, 'the worn soul stays');
      assert.deepEqual(page.problems, []);
      await page.context().close();
    } finally {
      await admin(server, { action: 'config', config: saved });
    }
  });

  it('makes "Equipar" the main button for a stronger draw', async () => {
    // Every hero but the starting one is far stronger; a drawn Goku is the one weaker case.
    const saved = await configWith(server, (c) => ({
      ...c, powers: Object.fromEntries(Object.keys(c.powers).map((k) => [k, k === 'Goku' ? 1 : 10000])),
    }));
    try {
      let stronger = null;
      for (let i = 0; i < 3 && !stronger; i++) {
        const page = await pastFirstKill(browser);
        await register(page, server.base, account(server, 'forte'));
        for (let draw = 0; draw < 2 && !stronger; draw++) {
          const r = await drawAndRead(page);
          const expect = power(r.drawn, r.config) > power(r.equipped, r.config);
          assert.equal(r.verdict, expect ? 'stronger' : 'weaker', `${r.drawn.hero} against ${r.equipped.hero}`);
          assert.equal(r.equipPrimary, expect);
          if (expect) stronger = { page, r };
          else await page.click('#reveal-close');
        }
        if (!stronger) await page.context().close();
      }
      assert.ok(stronger, 'a stronger soul was drawn');
      const { page, r } = stronger;
      await page.locator('#reveal .reveal-verdict', { hasText: 'Mais forte que a sua' }).waitFor();
      await page.click('#reveal-equip');
      await waitForState(page, (s) => s.player.active === r.drawn.id, 'the stronger soul equipped');
      await page.locator('#guide[data-step=done]').waitFor();
      assert.deepEqual(page.problems, []);
      await page.context().close();
    } finally {
      await admin(server, { action: 'config', config: saved });
    }
  });

  it('strikes the nearest creature in reach when no target is chosen, and says the way when none is in reach', async () => {
    const page = await newPage(browser);
    await register(page, server.base, account(server, 'golpe'));
    await page.click('#guide-skip');
    // At the spawn point the creatures stand some 20 m to the south.
    await page.locator('#nearby-enemies [data-enemy-id]').first().waitFor();
    await page.keyboard.press('Digit1');
    await page.locator('#toasts [data-notice=aim]', { hasText: /a \d+ m ao sul: chegue \d+ m mais perto \(o alcance é 5 m\)/ }).waitFor();
    assert.equal(await page.locator('#toasts .toast.error').count(), 0, 'no attack was sent to be refused');

    await page.evaluate(() => { document.getElementById('toasts').replaceChildren(); });
    const state = await walkTo(page, { x: 125, z: 144 }, 1);
    assert.ok(state.enemies.some((e) => Math.hypot(e.x - state.player.x, e.z - state.player.z) <= 5), 'a creature is in reach');
    await page.keyboard.press('Digit1');
    const hit = await waitForState(page, (s) => s.enemies.some((e) => e.hp < e.max_hp), 'a creature struck');
    const struck = hit.enemies.find((e) => e.hp < e.max_hp);
    await page.locator(`#nearby-enemies [data-enemy-id="${struck.id}"][aria-pressed=true]`).waitFor();
    assert.equal(await page.locator('#toasts .toast.error').count(), 0);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('explains refusals beside the server\'s text: a protected fight, a taken name, a ban in local time, the arena', async () => {
    const saved = await configWith(server, (c) => ({ ...c, arena: true }));
    const zone = { timezoneId: 'America/Sao_Paulo' };
    const a = await newPage(browser, zone);
    const b = await newPage(browser, zone);
    const accA = account(server, 'luta');
    const accB = account(server, 'luta');
    try {
      await register(a, server.base, accA);
      await register(b, server.base, accB);
      await a.click(`#nearby-players [data-player-name=${accB.name}]`);
      const refusal = (page, detail) => page.locator('#toasts .toast.error', { hasText: 'Combate protegido' }).locator('.toast-detail', { hasText: detail });

      await a.click('[data-action=hit]');
      await refusal(a, 'Seu PvP está desligado').waitFor();
      await a.click('[data-action=pvp]');
      await waitForState(a, (s) => s.player.pvp, 'PvP on');
      await a.click('[data-action=hit]');
      await refusal(a, `${accB.name} está com o PvP desligado`).waitFor();

      // Entering the arena turns PvP off, and the page says so.
      await a.click('[data-action=arena]');
      await a.locator('#toasts .toast', { hasText: 'Você entrou na arena' }).filter({ hasText: 'PvP desligado ao entrar' }).waitFor();
      await waitForState(a, (s) => s.player.arena && !s.player.pvp, 'in the arena with PvP off');
      await a.click('[data-action=arena]');
      await waitForState(a, (s) => !s.player.arena, 'out of the arena');

      // Signing up with a name that has an owner.
      const c = await newPage(browser, zone);
      await login(c, server.base, { name: accA.name, password: 'outra-senha-qualquer', code: server.invite });
      await c.locator('#login-error', { hasText: 'Credenciais inválidas' }).waitFor();
      await c.locator('#login-explain', { hasText: `O nome “${accA.name}” já tem dono` }).waitFor();

      // A ban: the end in the player's own time, not the server's stamp.
      await admin(server, { action: 'ban1', target: accB.name });
      await login(c, server.base, accB);
      const text = await c.locator('#login-error', { hasText: 'Acesso bloqueado até' }).textContent();
      const end = new Date(text.replace('Acesso bloqueado até ', ''));
      const local = end.toLocaleString('pt-BR', { dateStyle: 'short', timeStyle: 'short', timeZone: 'America/Sao_Paulo' });
      await c.locator('#login-explain', { hasText: `A conta volta a entrar em ${local} (seu horário)` }).waitFor();
      await admin(server, { action: 'unban', target: accB.name });
      assert.deepEqual([...a.problems, ...c.problems], []);
      await c.context().close();
    } finally {
      await a.context().close();
      await b.context().close();
      await admin(server, { action: 'config', config: saved });
    }
  });
});
