// The first hour of a new player: what a draw means next to the soul worn, the goal
// in view after the guide, attacks without a chosen target, notices of team and trade
// events, explained refusals, the phone layout and accessibility.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { startServer } from './lib/server.mjs';
import { launchBrowser, newPage, screenshot } from './lib/browser.mjs';
import { login, register, serverState, waitForState, walkTo, openTab } from './lib/client.mjs';
import { until } from './lib/wait.mjs';

const PHONE = { hasTouch: true, isMobile: true };
const AXE = createRequire(import.meta.url).resolve('axe-core');

/** axe-core's findings on the game screen, and the accessible name of every visible control. */
async function audit(page) {
  if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ path: AXE });
  return page.evaluate(async () => {
    const found = await window.axe.run(document.getElementById('game'), { resultTypes: ['violations'] });
    window.axe.setup(document);
    const names = [...document.querySelectorAll('#game button, #game input, #game select')]
      .filter((el) => el.offsetParent && !el.closest('[hidden]'))
      .map((el) => ({ name: window.axe.commons.text.accessibleText(el), row: el.classList.contains('row-button') }));
    window.axe.teardown();
    return {
      violations: found.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`),
      names,
    };
  });
}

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

/** What of a panel lies outside the side column or is cut by its own box. */
const panelFaults = (page, sel) => page.evaluate((selector) => {
  const side = document.querySelector('.side').getBoundingClientRect();
  const faults = [];
  for (const el of document.querySelectorAll(`${selector} *`)) {
    const r = el.getBoundingClientRect();
    if (!r.width || el.closest('[hidden]') || el.closest('.sr-only') || el.tagName === 'OPTION') continue;
    const name = `${el.tagName.toLowerCase()}.${el.className} "${el.textContent.slice(0, 30)}"`;
    if (r.left < side.left - 0.5 || r.right > side.right + 0.5) faults.push(`outside: ${name} ${Math.round(r.left)}..${Math.round(r.right)}`);
    const style = getComputedStyle(el);
    if (el.children.length === 0 && el.scrollWidth > el.clientWidth + 1 && style.display !== 'inline' && el.tagName !== 'SELECT') {
      faults.push(`cut: ${name} ${el.scrollWidth} > ${el.clientWidth}`);
    }
  }
  return faults;
}, sel);

/** Rectangles of two elements overlap (by selector or element handle). */
const clashWithControls = (page, sel) => page.evaluate((selector) => {
  const box = document.querySelector(selector).getBoundingClientRect();
  return [...document.querySelectorAll('#touch .stick, #touch .touch-buttons button')].filter((c) => {
    const r = c.getBoundingClientRect();
    return r.left < box.right && box.left < r.right && r.top < box.bottom && box.top < r.bottom;
  }).map((c) => c.textContent || c.className);
}, sel);

/** Controls drawn smaller than a finger: buttons, fields and tabs under 44 px, checkboxes under 24 px. */
const smallTargets = (page) => page.evaluate(() => [...document.querySelectorAll('#game button, #game select, #game input')]
  .filter((el) => el.offsetParent && !el.closest('[hidden]'))
  .filter((el) => {
    const r = el.getBoundingClientRect();
    return el.type === 'checkbox' ? r.height < 24 || r.width < 24 : r.height < 44;
  })
  .map((el) => `${el.tagName.toLowerCase()} "${el.textContent.trim().slice(0, 20) || el.getAttribute('aria-label')}" ${Math.round(el.getBoundingClientRect().height)} px`));

/** Pairs of texts over the map that shared pixels in some frame, the ground's words included. */
const clashes = (page) => page.evaluate(() => {
  const found = new Set();
  for (const { boxes: b } of window.vrdProbe.frames) {
    for (let i = 0; i < b.length; i++) {
      for (let j = i + 1; j < b.length; j++) {
        const [p, q] = [b[i], b[j]];
        if (p.x < q.x + q.w && q.x < p.x + p.w && p.y < q.y + q.h && q.y < p.y + p.h) found.add(`${p.text} / ${q.text}`);
      }
    }
  }
  return [...found];
});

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

      // After the guide, a goal is always in view; "Outro" goes through them, the boss's area among them.
      await page.click('#guide-skip');
      const guide = page.locator('#guide[data-step=goal]');
      await guide.waitFor();
      await screenshot(page, 'goal.png');
      const seen = new Set();
      for (let i = 0; i < 6 && !seen.has('boss'); i++) {
        const id = await guide.getAttribute('data-goal');
        assert.match(await guide.locator('.guide-text').textContent(), /.{20,}/);
        seen.add(id);
        if (id === 'boss') {
          await page.locator('#guide .guide-text', { hasText: 'quadrado vermelho do minimapa' }).waitFor();
          break;
        }
        await page.click('#guide-skip');
        await page.waitForFunction((was) => document.getElementById('guide').dataset.goal !== was, id);
      }
      assert.ok(seen.has('cube') || seen.has('coins'), `a goal in coins among ${[...seen]}`);
      assert.ok(seen.has('boss'), `the boss's area among ${[...seen]}`);

      // The rules that surprise are in the help.
      await page.click('#help-open');
      await page.locator('#help [data-rule=HP]', { hasText: 'só volta a 100 num nocaute' }).waitFor();
      await page.locator('#help [data-rule=Treino]').waitFor();
      await page.keyboard.press('Escape');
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

    // A creature chosen out of reach and struck anyway: the server's refusal, and the way beside it.
    const far = await newPage(browser);
    await register(far, server.base, account(server, 'longe'));
    await far.click('#guide-skip');
    // The farthest creature listed, so that it cannot wander into reach before the blow,
    // and chosen before the blow is sent.
    await far.locator('#nearby-enemies [data-enemy-id]').first().waitFor();
    const chosenId = await far.locator('#nearby-enemies [data-enemy-id]').evaluateAll((rows) => {
      const metres = (row) => Number(/(\d+) m$/.exec(row.textContent)?.[1] ?? 0);
      return rows.reduce((a, b) => (metres(b) > metres(a) ? b : a)).dataset.enemyId;
    });
    await far.click(`#nearby-enemies [data-enemy-id="${chosenId}"]`);
    await far.locator(`#nearby-enemies [data-enemy-id="${chosenId}"][aria-pressed=true]`).waitFor();
    // Greyed with the distance, the button still sends.
    await far.click('[data-action=hit]', { force: true });
    await far.locator('#toasts .toast.error', { hasText: 'Fora de alcance' })
      .locator('.toast-detail', { hasText: /a \d+ m ao sul: chegue \d+ m mais perto/ }).waitFor();
    assert.deepEqual(far.problems, []);
    await far.context().close();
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
      // Both with PvP on, but in one team.
      await b.click('[data-action=pvp]');
      await waitForState(b, (s) => s.player.pvp, 'PvP on');
      await openTab(a, 'team');
      await a.click('#team-create');
      await a.locator(`[data-invite="${accB.name}"]`).click();
      await openTab(b, 'team');
      await b.locator('[data-join]').click();
      await waitForState(a, (s) => Object.values(s.teams).some((t) => t.members.includes(accB.name)), 'one team');
      await openTab(a, 'nearby');
      await a.click(`#nearby-players [data-player-name=${accB.name}]`);
      await a.click('[data-action=hit]');
      await refusal(a, `${accB.name} é da sua equipe`).waitFor();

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

  it('tells the other page of an invite, a request, a new trade and an offer within 2 s, with a toast and a tab badge', async () => {
    const carol = await newPage(browser);
    const dave = await newPage(browser);
    // The actions each page has had answered 200, over HTTP or over its stream.
    const answered = new Map();
    for (const page of [carol, dave]) {
      answered.set(page, 0);
      const count = () => answered.set(page, answered.get(page) + 1);
      page.on('response', (r) => { if (r.url().endsWith('/api/action') && r.status() === 200) count(); });
      page.on('websocket', (ws) => ws.on('framereceived', (f) => {
        if (/^\{"call":\d+,"ok":true/.test(String(f.payload))) count();
      }));
    }
    const accC = account(server, 'carol');
    const accD = account(server, 'dave');
    await register(carol, server.base, accC);
    await register(dave, server.base, accD);
    for (const page of [carol, dave]) await page.click('#guide-skip');
    // Told within 2 s of the server's answer to the other player.
    const within2s = async (actor, act, page, text) => {
      const before = answered.get(actor);
      await act();
      await until(() => answered.get(actor), (n) => n > before, 'the action answered', 30000);
      await page.locator('#toasts .toast.notice', { hasText: text }).waitFor({ timeout: 2000 });
    };

    await openTab(carol, 'team');
    await carol.click('#team-create');
    await carol.locator('#team-members').waitFor();
    await carol.fill('#team-invite-name', accD.name);
    await within2s(carol, () => carol.press('#team-invite-name', 'Enter'), dave, `${accC.name} convidou você`);
    await dave.locator('[role=tab][data-tab=team] .badge', { hasText: '1' }).waitFor();
    await openTab(dave, 'team');
    await dave.locator('[role=tab][data-tab=team] .badge').waitFor({ state: 'detached' });
    // One action per row, and no identifiers shown.
    const row = dave.locator('.team-row.invited');
    assert.deepEqual(await row.locator('button').allTextContents(), ['Entrar']);
    assert.doesNotMatch(await dave.locator('#panel-team').textContent(), /[0-9a-f]{6}/);

    // A request: the leader is told; once the player has entered another team, it is no longer offered.
    await row.locator('[data-join]').click();
    await dave.locator(`#team-members [data-member="${accD.name}"]`).waitFor();
    await dave.click('#team-leave');
    await within2s(dave, () => dave.click(`.team-row:has-text("${accC.name}") [data-request]`), carol, `${accD.name} pediu para entrar`);
    await carol.locator(`[data-accept="${accD.name}"]`).waitFor();
    await dave.click('#team-create');
    await carol.locator('.people', { hasText: `já está na Equipe de ${accD.name}` }).waitFor();
    assert.equal(await carol.locator(`[data-accept="${accD.name}"]`).count(), 0, 'no Aceitar for a player now in a team');
    await dave.click('#team-leave');

    // A trade opened with dave, then an offer in it.
    await dave.click('[data-action=cube]');
    await dave.click('#reveal-close');
    await carol.click('[data-action=cube]');
    await carol.click('#reveal-close');
    await openTab(carol, 'trades');
    await carol.fill('#trade-partner', accD.name);
    await within2s(carol, () => carol.click('#trade-open'), dave, `${accC.name} abriu uma troca com você`);
    await dave.locator('[role=tab][data-tab=trades] .badge', { hasText: '1' }).waitFor();
    await carol.locator('#trade-list [data-trade-id]').waitFor();
    await within2s(carol, () => carol.click('[data-trade-action=offer]'), dave, new RegExp(`${accC.name} ofereceu .* poder \\d+`));
    await dave.locator('[role=tab][data-tab=trades] .badge', { hasText: '2' }).waitFor();
    await openTab(dave, 'trades');
    await dave.locator('[data-side=theirs] .offer-power', { hasText: /^poder \d+$/ }).waitFor();
    assert.doesNotMatch(await dave.locator('#panel-trades').textContent(), /revisão/);
    assert.deepEqual(await panelFaults(dave, '#panel-trades'), []);
    assert.deepEqual([...carol.problems, ...dave.problems], []);
    await carol.context().close();
    await dave.context().close();
  });

  for (const [width, height] of [[390, 844], [360, 740]]) {
    it(`keeps the reveal and the trades panel whole and clear of the touch controls at ${width}×${height}`, async () => {
      const phone = await newPage(browser, { viewport: { width, height }, ...PHONE });
      const friend = await newPage(browser);
      const accP = account(server, 'tela');
      const accF = account(server, 'amiga');
      await register(phone, server.base, accP);
      await register(friend, server.base, accF);
      await phone.locator('#touch [data-touch=hit]').waitFor();
      const hint = await phone.locator('#guide .guide-text').textContent();
      assert.doesNotMatch(hint, /WASD|tecle|clique/i, 'the guide speaks of touch');

      await phone.click('[data-action=cube]');
      const reveal = phone.locator('#reveal');
      await reveal.waitFor();
      await reveal.hover();
      const fit = await reveal.evaluate((el) => {
        const r = el.getBoundingClientRect();
        const m = document.querySelector('.map-box').getBoundingClientRect();
        return { inside: r.top >= m.top - 0.5 && r.bottom <= m.bottom + 0.5 && r.left >= m.left - 0.5 && r.right <= m.right + 0.5, scrolls: el.scrollHeight > el.clientHeight + 1 };
      });
      assert.deepEqual(fit, { inside: true, scrolls: false }, 'the reveal lies whole inside the map');
      assert.deepEqual(await clashWithControls(phone, '#reveal'), [], 'the reveal leaves the touch controls free');
      if (width === 390) await screenshot(phone, 'phone-draw.png');
      // A knock-out banner is drawn over the reveal.
      const order = await phone.evaluate(() => Number(getComputedStyle(document.getElementById('knockout')).zIndex) > Number(getComputedStyle(document.getElementById('reveal')).zIndex));
      assert.ok(order, 'the knock-out banner above the reveal');
      // With its longest texts it stays clear of the controls too.
      await phone.evaluate(() => {
        const ko = document.getElementById('knockout');
        ko.querySelector('[data-ko-story]').textContent = 'Derrubado por Guarda do chefe. Perdeu a forma 10 e Ki 100 → 60; HP cheio de novo.';
        ko.querySelector('[data-ko-text]').textContent = 'De volta ao início · protegido por 1 min';
        ko.hidden = false;
      });
      assert.deepEqual(await clashWithControls(phone, '#knockout'), [], 'the knock-out banner leaves the touch controls free');
      await phone.evaluate(() => { document.getElementById('knockout').hidden = true; });
      await phone.click('#reveal-close');

      // A trade with an offer from the other side.
      await friend.click('[data-action=cube]');
      await friend.click('#reveal-close');
      await openTab(friend, 'trades');
      await friend.fill('#trade-partner', accP.name);
      await friend.click('#trade-open');
      await friend.locator('#trade-list [data-trade-id]').waitFor();
      await friend.click('[data-trade-action=offer]');
      await openTab(phone, 'trades');
      await phone.locator('[data-side=theirs] .offer-power').waitFor();
      for (const sel of ['[data-trade-action=offer]', '[data-trade-action=confirm]', '[data-side=theirs]']) {
        await phone.locator(sel).scrollIntoViewIfNeeded();
        assert.deepEqual(await panelFaults(phone, '#panel-trades'), []);
      }
      if (width === 390) await screenshot(phone, 'phone-trade.png');
      await openTab(phone, 'souls');
      await phone.locator('#panel-souls input[type=checkbox]').first().waitFor();
      assert.deepEqual(await smallTargets(phone), [], 'touch targets big enough');
      await phone.click('#help-open');
      assert.equal(await phone.locator('#help kbd').count(), 0, 'the help names touch controls, not keys');
      await phone.locator('#help', { hasText: 'controle à esquerda' }).waitFor();
      assert.deepEqual([...phone.problems, ...friend.problems], []);
      await phone.context().close();
      await friend.context().close();
    });
  }

  it('gives every control a clean name, passes axe-core with its contrast checks, and announces steps rather than distances', async () => {
    for (const opts of [{}, { viewport: { width: 390, height: 844 }, ...PHONE }]) {
      const page = await newPage(browser, opts);
      await register(page, server.base, account(server, 'leitor'));
      await page.locator('#nearby-enemies [data-enemy-id]').first().waitFor();
      // Walking a few metres toward the creatures: the distance in the guide changes, what is announced does not.
      const said = await page.evaluateHandle(() => {
        const log = [];
        new MutationObserver(() => log.push(document.getElementById('guide-say').textContent))
          .observe(document.getElementById('guide-say'), { childList: true, characterData: true, subtree: true });
        return log;
      });
      await page.locator('#guide-say', { hasText: 'Passo 1 de 5' }).waitFor({ state: 'attached' });
      assert.equal(await page.locator('#guide[aria-live]').count(), 0, 'the guide box itself is no live region');
      const from = (await serverState(page)).player;
      await walkTo(page, { x: from.x, z: from.z + 6 }, 1);
      assert.ok((await said.evaluate((log) => log.length)) <= 1, `announced ${await said.evaluate((log) => log.join(' / '))}`);

      for (const tab of ['nearby', 'souls', 'team', 'trades']) {
        await openTab(page, tab);
        const { violations, names } = await audit(page);
        assert.deepEqual(violations, [], `axe-core on the ${tab} tab`);
        // A name is words: no key or chip glued to a label ("Golpe1", "KiC", "Forma +Enível 5").
        const glued = names.filter(({ name, row }) => !name.trim() || (row
          ? !/^\S.*, (HP )?\S+( HP)?, a \d+ m$/.test(name) || /[a-z]golpe!/.test(name)
          : name !== 'PvP' && /[a-zà-ú+−][A-Z0-9]|\d m$|faltam|nível \d/.test(name))).map(({ name }) => name);
        assert.deepEqual(glued, [], `clean names on the ${tab} tab`);
      }
      const names = (await audit(page)).names.map(({ name }) => name);
      for (const want of ['Golpe', 'Especial', 'Ultimate', 'Minerar', 'Treinar', 'Ki', 'Forma +', 'Forma −', 'Ajuda']) {
        assert.ok(names.includes(want), `a control named "${want}" among ${names.join(' | ')}`);
      }
      assert.deepEqual(page.problems, []);
      await page.context().close();
    }
  });

  it('keeps the damage numbers of a fight on a phone off the area names and the words on the ground', async () => {
    const phone = await newPage(browser, { viewport: { width: 390, height: 844 }, ...PHONE });
    await register(phone, server.base, account(server, 'briga'));
    await phone.click('#guide-skip');
    // In a square no other test fights in (Pedreira do Sol), between its name and its creatures.
    for (const point of [{ x: 125, z: 100 }, { x: 50, z: 100 }, { x: 50, z: 124 }]) await walkTo(phone, point, 1, 15000);
    await phone.evaluate(() => { window.vrdProbe = { frames: [] }; });
    await phone.keyboard.down('Digit1');
    try {
      // Numbers dealt and taken, near "Início" and the area's name.
      await phone.waitForFunction(() => window.vrdProbe.frames.filter((f) => f.boxes.some((x) => x.kind === 'hurt')).length > 3
        && window.vrdProbe.frames.some((f) => f.boxes.some((x) => x.kind === 'damage')), null, { timeout: 30000 });
    } finally {
      await phone.keyboard.up('Digit1');
    }
    const kinds = await phone.evaluate(() => [...new Set(window.vrdProbe.frames.flatMap((f) => f.boxes.map((x) => x.kind)))]);
    assert.ok(kinds.includes('area'), `the area names and ground words are in the layout: ${kinds}`);
    assert.deepEqual(await clashes(phone), []);
    await phone.evaluate(() => { window.vrdProbe = null; });
    assert.deepEqual(phone.problems, []);
    await phone.context().close();
  });
});
