// Starts the real server binary on a fresh data directory and a free port.

import { spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const WEB_DIR = process.env.VRD_WEB_DIR ?? path.resolve(here, '../../../web');
// The admin listener's address is fixed, hence one server at a time.
export const ADMIN_BASE = 'http://127.0.0.1:8788';

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// A timer that does not keep the test process alive once everything else is done.
const grace = (ms) => new Promise((r) => setTimeout(r, ms).unref());

async function reachable(url) {
  try {
    const res = await fetch(url, { signal: AbortSignal.timeout(1000) });
    await res.arrayBuffer();
    return true;
  } catch {
    return false;
  }
}

/** Waits while another process (another test run on this machine) holds the admin port. */
async function adminPortFree(timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (await reachable(`${ADMIN_BASE}/`)) {
    if (Date.now() > deadline) throw new Error('127.0.0.1:8788 stays taken by another process');
    await sleep(250);
  }
}

export async function startServer() {
  const bin = process.env.VRD_SERVER_BIN;
  if (!bin) throw new Error('VRD_SERVER_BIN must name the server binary');
  await adminPortFree(60000);
  const data = await fs.mkdtemp(path.join(os.tmpdir(), 'vrd-browser-'));
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const env = { ...process.env, VRD_DATA: data, VRD_WEB: WEB_DIR, VRD_LISTEN: `127.0.0.1:${port}`, VRD_TRUSTED_PROXY: '127.0.0.1' };
  delete env.VRD_INVITE;

  const child = spawn(bin, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (chunk) => { log += chunk; });
  let exited = null;
  const exit = new Promise((resolve) => child.on('exit', (code, signal) => { exited = { code, signal }; resolve(); }));

  const deadline = Date.now() + 15000;
  while (!(await reachable(`${base}/api/manifest`)) || !(await reachable(`${ADMIN_BASE}/api/admin`))) {
    if (exited) throw new Error(`server exited (${JSON.stringify(exited)}):\n${log}`);
    if (Date.now() > deadline) { child.kill('SIGKILL'); throw new Error(`server did not start:\n${log}`); }
    await sleep(50);
  }
  if (exited) throw new Error(`server exited (${JSON.stringify(exited)}):\n${log}`);

  const key = async (name) => (await fs.readFile(path.join(data, name), 'utf8')).trim();
  return {
    base,
    adminBase: ADMIN_BASE,
    data,
    invite: await key('invite.key'),
    adminKey: await key('admin.key'),
    ownerCode: await key('owner.key'),
    port,
    pid: child.pid,
    log: () => log,
    /** Freezes the process: connections stay open and nothing is answered. */
    pause() { child.kill('SIGSTOP'); },
    resume() { child.kill('SIGCONT'); },
    async stop() {
      if (!exited) {
        child.kill('SIGCONT');
        child.kill('SIGTERM');
        await Promise.race([exit, grace(3000)]);
        if (!exited) { child.kill('SIGKILL'); await exit; }
      }
      await fs.rm(data, { recursive: true, force: true });
    },
  };
}
