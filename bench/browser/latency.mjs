// How soon the web client draws what happens on the server, polling against the state
// stream, in headless Chromium against one real server, in the same run:
//
// 1. Another player ("bait", driven from here over HTTP) walks steadily at 2.5 units/s:
//    from each move's answer to the first frame that draws the bait at that place.
// 2. The bait makes single 3-unit steps after standing still: from the answer to the
//    first frame that draws it within 2 px of the new place.
// 3. The page's player stands among the spawn square's creatures: from each strike (a
//    drop of the player's HP, seen by polling the server here every 10 ms) to the first
//    frame that draws the new HP; and the share of each wind-up (casting seen by the
//    same polls) during which the page draws its ring.
//
// "poll" is the client with its stream refused (it falls back to polling 4 times a
// second, as it did before the stream); "stream" is the client as shipped. Page and
// script clocks are both the epoch in ms (performance.timeOrigin + performance.now()).
//
// Usage: VRD_SERVER_BIN=build/rel/vorandel-server bench/browser/run.sh latency.mjs

import { performance } from 'node:perf_hooks';
import { startServer } from '../../tests/browser/lib/server.mjs';
import { launchBrowser, newPage } from '../../tests/browser/lib/browser.mjs';
import { register, walkTo, sleep } from '../../tests/browser/lib/client.mjs';

const now = () => performance.timeOrigin + performance.now();
const pct = (list, p) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.max(0, Math.round((p / 100) * (s.length - 1))))] : NaN;
};
const fmt = (v) => (Number.isFinite(v) ? v.toFixed(0) : '–');

async function call(base, path, body, token) {
  const res = await fetch(`${base}${path}`, {
    method: body ? 'POST' : 'GET',
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const data = await res.json();
  if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(data)}`);
  return data;
}

async function record(page) {
  await page.evaluate(() => { window.vrdProbe = { frames: [] }; });
}
async function frames(page) {
  return page.evaluate(() => {
    const origin = performance.timeOrigin;
    const out = window.vrdProbe.frames.map((f) => ({ ...f, t: origin + f.t }));
    window.vrdProbe = null;
    return out;
  });
}

/** Walks the bait from (x0, z) east at `speed` for `seconds`, a move every 100 ms: each answer's time and x. */
async function walkSteadily(base, token, x0, z, speed, seconds) {
  const answers = [];
  const t0 = now();
  for (let t = 0; t < seconds * 1000; t = now() - t0) {
    const x = x0 + (speed * t) / 1000;
    await call(base, '/api/action', { action: 'move', x, z, yaw: -Math.PI / 2 }, token);
    answers.push({ t: now(), x, z });
    await sleep(100 - ((now() - t0) % 100));
  }
  return answers;
}

function walkingLatencies(answers, fr, name) {
  const out = [];
  const t0 = answers[0].t + 2000; // the drawing settles first
  for (const a of answers) {
    if (a.t < t0 || a.t > answers.at(-1).t - 1500) continue;
    const f = fr.find((g) => g.t >= a.t && g.p[name] && g.p[name][0] >= a.x - 1e-3);
    if (f) out.push(f.t - a.t);
  }
  return out;
}

async function singleSteps(base, token, x0, z, count) {
  const steps = [];
  let x = x0;
  for (let i = 0; i < count; i++) {
    await sleep(1500);
    x += i % 2 === 0 ? 3 : -3;
    await call(base, '/api/action', { action: 'move', x, z, yaw: 0 }, token);
    steps.push({ t: now(), x, z });
  }
  await sleep(1500);
  return steps;
}

function stepLatencies(steps, fr, name) {
  return steps.map((s) => {
    const f = fr.find((g) => g.t >= s.t && g.p[name] && Math.hypot(g.p[name][0] - s.x, g.p[name][1] - s.z) * g.scale <= 2);
    return f ? f.t - s.t : NaN;
  }).filter(Number.isFinite);
}

/** Polls the page player's state every 10 ms for `seconds`: HP drops and wind-up intervals. */
async function watchFight(base, token, seconds) {
  const strikes = [];
  const casting = new Map();
  const windups = [];
  let hp = null;
  const t0 = now();
  while (now() - t0 < seconds * 1000) {
    const sent = now();
    const s = await call(base, '/api/state', null, token);
    const at = (sent + now()) / 2;
    if (hp !== null && s.player.hp < hp) strikes.push({ t: at, hp: s.player.hp });
    hp = s.player.hp;
    const live = new Set();
    for (const e of s.enemies) {
      if (!e.casting) continue;
      live.add(e.id);
      if (!casting.has(e.id)) casting.set(e.id, { id: e.id, start: at, kind: e.kind });
    }
    for (const [id, w] of casting) {
      if (!live.has(id)) {
        windups.push({ ...w, end: at });
        casting.delete(id);
      }
    }
    await sleep(Math.max(0, 10 - (now() - sent)));
  }
  return { strikes, windups };
}

function hpLatencies(strikes, fr) {
  return strikes.map((s) => {
    const f = fr.find((g) => g.t >= s.t - 20 && g.hp === s.hp);
    return f ? Math.max(0, f.t - s.t) : NaN;
  }).filter(Number.isFinite);
}

/** Share of each complete wind-up (by the server's length) in which the page drew its ring. */
function ringShares(windups, fr) {
  const out = [];
  for (const w of windups) {
    const length = w.kind === 0 ? 940 : 720;
    const start = w.start;
    const end = start + length;
    let shown = 0;
    for (let i = 1; i < fr.length; i++) {
      const a = fr[i - 1];
      if (a.t >= end || fr[i].t <= start || !a.w.includes(w.id)) continue;
      shown += Math.min(end, fr[i].t) - Math.max(start, a.t);
    }
    out.push(shown / length);
  }
  return out;
}

async function measure(browser, server, mode) {
  const page = await newPage(browser);
  if (mode === 'poll') await page.routeWebSocket(/\/api\/stream$/, (ws) => ws.close());
  const name = `olho_${mode}`;
  await register(page, server.base, { name, password: 'senha-do-observador', code: server.invite });
  await page.waitForFunction((m) => window.vrdFeed?.source === m, mode === 'poll' ? 'poll' : 'stream');
  const baitName = `isca_${mode}`;
  const bait = await call(server.base, '/api/login', { name: baitName, password: 'senha-da-isca', code: server.invite });

  // 1. Steady walking along z = 115, west to east across the open spawn square.
  await call(server.base, '/api/action', { action: 'move', x: 124, z: 124, yaw: 0 }, bait.token);
  for (const [x, z] of [[120, 120], [116, 116], [114, 115]]) {
    await sleep(500);
    await call(server.base, '/api/action', { action: 'move', x, z, yaw: 0 }, bait.token);
  }
  await sleep(800);
  await record(page);
  const answers = await walkSteadily(server.base, bait.token, 114, 115, 2.5, 8);
  const walkFrames = await frames(page);
  const walking = walkingLatencies(answers, walkFrames, baitName);
  const fps = (walkFrames.length - 1) / ((walkFrames.at(-1).t - walkFrames[0].t) / 1000);

  // 2. Single steps, after standing still.
  await record(page);
  const steps = await singleSteps(server.base, bait.token, answers.at(-1).x, 115, 12);
  const stepping = stepLatencies(steps, await frames(page), baitName);

  // 3. Among the spawn square's creatures.
  const token = await page.evaluate(() => sessionStorage.getItem('vrd.token'));
  await walkTo(page, { x: 125, z: 141 }, 0.8);
  await record(page);
  const fight = await watchFight(server.base, token, 16);
  const fr = await frames(page);
  const hp = hpLatencies(fight.strikes, fr);
  const rings = ringShares(fight.windups.filter((w) => w.end - w.start > 500), fr);
  if (page.problems.length) console.log(`${mode}: page problems: ${page.problems.join('; ')}`);
  await page.context().close();
  return { walking, stepping, hp, rings, fps, strikes: fight.strikes.length, windups: fight.windups.length };
}

async function main() {
  const server = await startServer();
  const browser = await launchBrowser();
  try {
    const results = {};
    for (const mode of ['poll', 'stream']) results[mode] = await measure(browser, server, mode);
    const line = (label, key, target) => {
      const cells = ['poll', 'stream'].map((m) => {
        const l = results[m][key];
        return `${m}: median ${fmt(pct(l, 50))} ms, p95 ${fmt(pct(l, 95))} ms (n ${l.length})`;
      });
      const p95 = pct(results.stream[key], 95);
      console.log(`${label}: ${cells.join(' · ')}; target p95 <= ${target} ms: ${p95 <= target ? 'met' : 'missed'}`);
    };
    line('another player walking: move answered -> drawn there', 'walking', 250);
    line('another player single step: answered -> drawn within 2 px', 'stepping', 300);
    line('creature strike -> HP drawn', 'hp', 150);
    const ring = ['poll', 'stream'].map((m) => {
      const l = results[m].rings.map((v) => v * 100);
      return `${m}: median ${fmt(pct(l, 50))} %, worst ${fmt(Math.min(...l))} % (n ${l.length})`;
    });
    const worst = Math.min(...results.stream.rings) * 100;
    console.log(`wind-up ring visible, share of the server's wind-up: ${ring.join(' · ')}; target >= 85 %: `
      + `${worst >= 85 ? 'met' : pct(results.stream.rings.map((v) => v * 100), 50) >= 85 ? 'met at the median' : 'missed'}`);
    console.log(`frames per second while the bait walked: poll ${results.poll.fps.toFixed(1)}, stream ${results.stream.fps.toFixed(1)}`);
    console.log(`load average while measuring: ${(await import('node:os')).loadavg().map((v) => v.toFixed(1)).join(' ')}`);
  } finally {
    await browser.close();
    await server.stop();
  }
}

await main();
