// What the web client costs the server, streaming against polling, in headless Chromium
// against one real server, in the same run: 10 and then 20 pages, each a player logged in
// through the page's own form, first all standing idle and then all walking (each holds
// the arrow keys, right then left, 1.5 s each, so it sends its moves as a player does).
// Per online player-second: the bytes the server's sockets sent (from `ss -ti`: every
// byte of the page's stream, polls, moves and their replies) and the server's CPU time
// (the sum of its threads' schedstat).
//
// "poll" is the client with its stream refused (it polls 4 times a second and sends its
// actions over HTTP); "stream" is the client as shipped (deltas over permessage-deflate,
// actions over the stream).
//
// Usage: VRD_SERVER_BIN=build/rel/vorandel-server bench/browser/run.sh cost.mjs
// VRD_COST_SECONDS sets each scene's length (default 10), VRD_COST_PLAYERS the counts
// ("10 20").

import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import { startServer } from '../../tests/browser/lib/server.mjs';
import { launchBrowser, newPage } from '../../tests/browser/lib/browser.mjs';
import { register, sleep } from '../../tests/browser/lib/client.mjs';

const SECONDS = Number(process.env.VRD_COST_SECONDS ?? 10);
const COUNTS = (process.env.VRD_COST_PLAYERS ?? '10 20').split(' ').map(Number);

function cpuSeconds(pid) {
  let ns = 0;
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    try { ns += Number(fs.readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]); } catch { /* gone */ }
  }
  return ns / 1e9;
}

// Bytes sent so far by each of the server's sockets on its port, by peer: a socket that
// closes during a measurement (an idle keep-alive connection, say) loses what it sent
// since the start, which the pages' own connections (the stream, the polls' and moves'
// keep-alive connections) never do.
function bytesSent(port) {
  const out = execFileSync('ss', ['-tiHn', 'state', 'established', `( sport = :${port} )`], { encoding: 'utf8' });
  const byPeer = new Map();
  let peer = null;
  const num = (line, name) => Number(line.match(new RegExp(`\\b${name}:(\\d+)`))?.[1] ?? 0);
  for (const line of out.split('\n')) {
    const head = line.trim().split(/\s+/);
    if (/^\d+$/.test(head[0] ?? '') && head.length >= 4) peer = head[3];
    if (peer && line.includes('bytes_sent:')) {
      byPeer.set(peer, [num(line, 'bytes_sent'), num(line, 'bytes_received'), num(line, 'segs_out'), num(line, 'segs_in')]);
    }
  }
  return byPeer;
}

// Sent, received, segments out and in, between two readings.
function sentBetween(before, after) {
  const total = [0, 0, 0, 0];
  for (const [peer, v] of after) {
    const b = before.get(peer) ?? [0, 0, 0, 0];
    for (let i = 0; i < 4; i++) total[i] += v[i] - b[i];
  }
  return total;
}

async function measure(server, pages, what) {
  const cpu0 = cpuSeconds(server.pid);
  const sent0 = bytesSent(server.port);
  const t0 = Date.now();
  await what();
  const seconds = (Date.now() - t0) / 1000;
  const playerSeconds = pages.length * seconds;
  const [sent, received, segsOut, segsIn] = sentBetween(sent0, bytesSent(server.port));
  return {
    bytes: sent / playerSeconds,
    cpuMs: (1000 * (cpuSeconds(server.pid) - cpu0)) / playerSeconds,
    // What a player's device moves an hour, both ways, with 52 bytes of IPv4 and TCP
    // headers (timestamps on) per segment; TLS would add some 29 bytes a record.
    hourMB: ((sent + received + 52 * (segsOut + segsIn)) / playerSeconds) * 3600 / 1e6,
  };
}

async function walkAll(pages, seconds) {
  const end = Date.now() + seconds * 1000;
  await Promise.all(pages.map(async (page, i) => {
    let right = i % 2 === 0;
    while (Date.now() < end) {
      const key = right ? 'ArrowRight' : 'ArrowLeft';
      await page.keyboard.down(key);
      await sleep(Math.min(1500, Math.max(0, end - Date.now())));
      await page.keyboard.up(key);
      right = !right;
    }
  }));
}

async function run(server, browser, count, kind, round) {
  const pages = [];
  for (let i = 0; i < count; i++) {
    const page = await newPage(browser);
    if (kind === 'poll') await page.routeWebSocket(/\/api\/stream$/, (ws) => ws.close());
    await register(page, server.base, { name: `c${round}${kind}${count}x${i}`, password: 'senha-forte-1', code: server.invite });
    pages.push(page);
  }
  for (const page of pages) {
    await page.waitForFunction((k) => window.vrdFeed?.source === k, kind, { timeout: 15000 });
  }
  await sleep(1000); // the first snapshots and the map settle
  const idle = await measure(server, pages, () => sleep(SECONDS * 1000));
  // VRD_COST_PERF: a profile of the server while the streaming pages walk, to that file.
  const perf = process.env.VRD_COST_PERF && kind === 'stream'
    ? spawn('perf', ['record', '-g', '-p', String(server.pid), '-o', process.env.VRD_COST_PERF], { stdio: 'ignore' })
    : null;
  const walking = await measure(server, pages, () => walkAll(pages, SECONDS));
  if (perf) {
    perf.kill('SIGINT');
    await new Promise((r) => perf.on('exit', r));
  }
  // Logged out, so that the next set finds room under the cap of online players.
  for (const page of pages) {
    await page.evaluate(() => fetch('/api/action', {
      method: 'POST',
      headers: { Authorization: `Bearer ${sessionStorage.getItem('vrd.token')}` },
      body: JSON.stringify({ action: 'logout' }),
    }));
    await page.context().close();
  }
  return { idle, walking };
}

const browser = await launchBrowser();
try {
  console.log(`# ${SECONDS} s per scene; per online player-second: bytes the server sent, its CPU time`);
  for (const count of COUNTS) {
    // A fresh server for each count: the players of the one before are gone from it.
    const server = await startServer();
    const r = {};
    try {
      for (const kind of ['stream', 'poll']) r[kind] = await run(server, browser, count, kind, count);
    } finally {
      await server.stop();
    }
    for (const scene of ['idle', 'walking']) {
      const s = r.stream[scene];
      const p = r.poll[scene];
      console.log(`${count} players ${scene}: stream ${s.bytes.toFixed(0)} B, ${s.cpuMs.toFixed(3)} ms CPU; `
        + `polling ${p.bytes.toFixed(0)} B, ${p.cpuMs.toFixed(3)} ms CPU; CPU stream/polling ${(s.cpuMs / p.cpuMs).toFixed(2)}x, `
        + `bytes ${(s.bytes / p.bytes).toFixed(3)}x; an hour of it, both ways with TCP/IP headers: stream `
        + `${s.hourMB.toFixed(1)} MB, polling ${p.hourMB.toFixed(1)} MB`);
    }
  }
} finally {
  await browser.close();
}
