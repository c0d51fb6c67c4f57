// How the web client draws motion, measured in headless Chromium against the real server.
//
// 1. The own character walks east for 3 s: its drawn speed per frame against the
//    walking speed, the frame rate, the longest frame, long tasks and DOM mutations.
// 2. A second player ("bait", driven from here over HTTP at a steady 2 units/s) leads
//    a large creature across the spawn square while the page's player watches from
//    the side: the creature's drawn speed per frame against its speed on the server,
//    and the share of frames in which it is drawn standing still.
//
// The page reports what each frame drew through `window.vrdProbe.frames`, an array
// that this script installs and the map fills while it exists.
//
// Usage: VRD_SERVER_BIN=build/release/vorandel-server bench/browser/run.sh

import { startServer } from '../../tests/browser/lib/server.mjs';
import { launchBrowser, newPage } from '../../tests/browser/lib/browser.mjs';
import { register, serverState, walkTo, sleep } from '../../tests/browser/lib/client.mjs';

const WALK_SPEED = 10; // the client's own walking speed
const CREATURE = 'mob-13'; // kind 2, home (125, 147), 2.5 units/s
const CREATURE_SPEED = 2.5;

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.max(0, Math.round((p / 100) * (sorted.length - 1))))];
const fmt = (v, digits = 1) => (typeof v === 'number' ? v.toFixed(digits) : String(v));

function speeds(frames, pick) {
  const out = [];
  for (let i = 1; i < frames.length; i++) {
    const a = pick(frames[i - 1]);
    const b = pick(frames[i]);
    const dt = (frames[i].t - frames[i - 1].t) / 1000;
    if (a && b && dt > 0) out.push(Math.hypot(b[0] - a[0], b[1] - a[1]) / dt);
  }
  return out.sort((x, y) => x - y);
}

function speedLine(label, list, truth) {
  const [p5, p50, p95] = [5, 50, 95].map((p) => pct(list, p));
  const within = p5 >= truth * 0.8 && p95 <= truth * 1.2;
  return `${label}: drawn speed per frame p5 ${fmt(p5)} · p50 ${fmt(p50)} · p95 ${fmt(p95)} units/s `
    + `against ${fmt(truth, 2)} (p5/true ${fmt(p5 / truth, 2)}, p95/true ${fmt(p95 / truth, 2)}; target 0.80–1.20: ${within ? 'met' : 'missed'})`;
}

/** Starts recording frames, long tasks and DOM mutations in the page. */
function startRecording(page) {
  return page.evaluate(() => {
    window.vrdProbe = { frames: [] };
    const rec = { longTasks: [], mutations: 0 };
    window.vrdBench = rec;
    rec.longObserver = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) rec.longTasks.push(e.duration);
    });
    rec.longObserver.observe({ type: 'longtask' });
    rec.mutationObserver = new MutationObserver((list) => { rec.mutations += list.length; });
    rec.mutationObserver.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
}

function stopRecording(page) {
  return page.evaluate(() => {
    const rec = window.vrdBench;
    rec.longObserver.disconnect();
    rec.mutationObserver.disconnect();
    const frames = window.vrdProbe.frames;
    window.vrdProbe = null;
    return { frames, longTasks: rec.longTasks, mutations: rec.mutations };
  });
}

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

/** Main-thread busy time (ms) in the page so far, from the DevTools protocol. */
async function busyMs(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'TaskDuration').value * 1000;
}

async function ownWalk(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  await walkTo(page, { x: 125, z: 125 }, 2);
  await sleep(500);
  const busyBefore = await busyMs(cdp);
  await startRecording(page);
  const down = await page.evaluate(() => performance.now());
  await page.keyboard.down('KeyD');
  await sleep(3000);
  const up = await page.evaluate(() => performance.now());
  await page.keyboard.up('KeyD');
  await sleep(300);
  const rec = await stopRecording(page);
  const busy = (await busyMs(cdp)) - busyBefore;
  // Steady walking: from 300 ms after the character set off (a loaded machine may take
  // a while to deliver the key) until the key was released.
  const moved = (f) => Math.hypot(f.self[0] - rec.frames[0].self[0], f.self[1] - rec.frames[0].self[1]) > 1e-6;
  const setOff = rec.frames.find((f) => f.t >= down && moved(f))?.t ?? down;
  const steady = rec.frames.filter((f) => f.t >= setOff + 300 && f.t <= up);
  const seconds = (steady.at(-1).t - steady[0].t) / 1000;
  let longestFrame = 0;
  for (let i = 1; i < steady.length; i++) longestFrame = Math.max(longestFrame, steady[i].t - steady[i - 1].t);
  return {
    speeds: speeds(steady, (f) => f.self),
    fps: (steady.length - 1) / seconds,
    longestFrame,
    longTasks: rec.longTasks,
    busyPerFrame: busy / rec.frames.length,
    mutationsPerSecond: rec.mutations / ((up - down + 300) / 1000),
  };
}

async function creatureChase(page, base, invite) {
  // The watcher stands aside, out of every creature's reach.
  await walkTo(page, { x: 106, z: 128 }, 2);
  const bait = await call(base, '/api/login', { name: 'bait', password: 'senha-da-isca', code: invite });
  const move = (x, z) => call(base, '/api/action', { action: 'move', x, z, yaw: 0 }, bait.token);
  await move(125, 137); // 10 from the creature: it comes

  const start = (await serverState(page)).enemies.find((e) => e.id === CREATURE);
  if (!start) throw new Error(`${CREATURE} is not in sight`);
  await startRecording(page);
  const t0 = Date.now();
  const samples = [];
  // The bait backs away at 2 units/s by the clock, so the creature walks steadily behind it.
  for (let z = 137; z > 121; z = 137 - (2 * (Date.now() - t0)) / 1000) {
    await move(125, z);
    const e = (await serverState(page)).enemies.find((x) => x.id === CREATURE);
    samples.push({ t: Date.now(), x: e.x, z: e.z, casting: e.casting });
    await sleep(100 - ((Date.now() - t0) % 100));
  }
  if (samples.some((s) => s.casting)) console.log('note: the creature caught up with the bait and struck');
  const rec = await stopRecording(page);

  // The creature's true speed over the window, and the frames drawn while it walked.
  const first = samples.find((s) => s.t >= t0 + 3000);
  const last = samples.at(-1);
  const trueSpeed = Math.hypot(last.x - first.x, last.z - first.z) / ((last.t - first.t) / 1000);
  // Steady walking: from 3 s after it set off (the drawing settles one poll behind).
  const frames = rec.frames.filter((f) => f.e[CREATURE]);
  const t1 = frames[0].t + 3000;
  const steady = frames.filter((f) => f.t >= t1 && f.t <= frames.at(-1).t - 300);
  const list = speeds(steady, (f) => f.e[CREATURE]);
  const frozen = list.filter((v) => v < 1e-6).length / list.length;
  return { speeds: list, trueSpeed, frozen, frames: steady.length };
}

async function main() {
  const server = await startServer();
  const browser = await launchBrowser();
  try {
    const page = await newPage(browser);
    await register(page, server.base, { name: 'watcher', password: 'senha-do-observador', code: server.invite });
    const walk = await ownWalk(page);
    const chase = await creatureChase(page, server.base, server.invite);

    const maxLong = walk.longTasks.length ? Math.max(...walk.longTasks) : 0;
    console.log(speedLine(`own character (${walk.speeds.length} frames)`, walk.speeds, WALK_SPEED));
    console.log(speedLine(`creature ${CREATURE} (${chase.frames} frames)`, chase.speeds, CREATURE_SPEED));
    console.log(`creature ${CREATURE}: speed on the server over the window ${fmt(chase.trueSpeed, 2)} units/s; `
      + `frames drawn standing still while it walks ${fmt(chase.frozen * 100)} % (target 0)`);
    console.log(`walking: ${fmt(walk.fps)} fps (target 60) · longest frame ${fmt(walk.longestFrame)} ms · `
      + `long tasks (> 50 ms) ${walk.longTasks.length}, longest ${fmt(maxLong)} ms · DOM mutations ${fmt(walk.mutationsPerSecond, 0)}/s · `
      + `main thread busy ${fmt(walk.busyPerFrame)} ms per frame`);
    console.log(`load average while measuring: ${(await import('node:os')).loadavg().map((v) => v.toFixed(1)).join(' ')}`);
    if (page.problems.length) console.log(`page problems: ${page.problems.join('; ')}`);
  } finally {
    await browser.close();
    await server.stop();
  }
}

await main();
