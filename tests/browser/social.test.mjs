import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './lib/server.mjs';
import { launchBrowser, newPage } from './lib/browser.mjs';
import { register, serverState, waitForState, openTab } from './lib/client.mjs';

describe('teams and trades between two players', () => {
  let server;
  let browser;
  let alice;
  let bob;

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    alice = await newPage(browser);
    bob = await newPage(browser);
    await register(alice, server.base, { name: 'alice', password: 'senha-da-alice', code: server.invite });
    await register(bob, server.base, { name: 'bob', password: 'senha-do-bob', code: server.invite });
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('forms a team by invitation, then by request and acceptance', async () => {
    await openTab(alice, 'team');
    await openTab(bob, 'team');
    await alice.click('#team-create');
    await alice.locator('#team-members [data-member=alice]').waitFor();
    const teamId = (await serverState(alice)).player.team;

    await alice.fill('#team-invite-name', 'Bob');
    await alice.press('#team-invite-name', 'Enter');
    await bob.locator(`.team-row.invited[data-team-id="${teamId}"]`).waitFor();
    await bob.click(`[data-join="${teamId}"]`);
    await bob.locator('#team-members [data-member=bob]').waitFor();
    await alice.locator('#team-members [data-member=bob]').waitFor();

    await bob.click('#team-leave');
    await bob.click(`[data-request="${teamId}"]`);
    await alice.click('[data-accept=bob]');
    await bob.locator('#team-members [data-member=bob]').waitFor();

    const team = (await serverState(alice)).teams[teamId];
    assert.equal(team.leader, 'alice');
    assert.deepEqual(team.members, ['alice', 'bob']);
    assert.deepEqual(alice.problems, []);
  });

  it('swaps two souls once both sides offer and confirm the same revision', async () => {
    const drawn = {};
    for (const [name, page] of [['alice', alice], ['bob', bob]]) {
      await page.click('[data-action=cube]');
      const state = await waitForState(page, (s) => s.player.souls.length === 2, `${name}'s drawn soul`);
      drawn[name] = state.player.souls.find((s) => s.id !== state.player.active).id;
    }

    await openTab(alice, 'trades');
    await openTab(bob, 'trades');
    await alice.fill('#trade-partner', 'bob');
    await alice.click('#trade-open');
    await alice.locator('#trade-list [data-trade-id]').waitFor();
    await bob.locator('#trade-list [data-trade-id]').waitFor();

    await alice.click('[data-trade-action=offer]');
    await bob.locator('[data-side=theirs] .offer-soul').waitFor();
    await bob.click('[data-trade-action=offer]');
    await bob.locator('[data-side=mine] .offer-soul').waitFor();
    await alice.locator('[data-side=theirs] .offer-soul').waitFor();

    const trade = (await serverState(alice)).trades[0];
    assert.equal(trade.rev, 3);
    assert.equal(trade.detail_a.id, drawn.alice);
    assert.equal(trade.detail_b.id, drawn.bob);

    await alice.click('[data-trade-action=confirm]');
    await bob.locator('[data-side=theirs] .tag', { hasText: 'confirmou' }).waitFor();
    await bob.click('[data-trade-action=confirm]');

    const a = await waitForState(alice, (s) => s.trades.length === 0, 'the trade to complete');
    const b = await serverState(bob);
    const ids = (p) => p.souls.map((s) => s.id);
    assert.ok(ids(a.player).includes(drawn.bob) && !ids(a.player).includes(drawn.alice));
    assert.ok(ids(b.player).includes(drawn.alice) && !ids(b.player).includes(drawn.bob));
    await alice.locator('#trade-list', { hasText: 'Nenhuma troca em andamento.' }).waitFor();
    assert.deepEqual([...alice.problems, ...bob.problems], []);
  });
});
