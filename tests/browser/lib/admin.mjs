// Helpers for the admin panel tests: accounts made over HTTP and panel tabs that are signed in.

import { newPage } from './browser.mjs';

// Each account comes from an address of its own (through the proxy the test servers
// trust), so that the limit of new accounts per address leaves the tests alone.
function addressOf(name) {
  let h = 0;
  for (const c of name) h = (h * 31 + c.charCodeAt(0)) >>> 0;
  return `10.${h % 250}.${(h >>> 8) % 250}.${((h >>> 16) % 250) + 1}`;
}

async function post(url, body, token) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body.name) headers['X-Forwarded-For'] = addressOf(body.name);
  const res = await fetch(url, { method: 'POST', headers, body: JSON.stringify(body) });
  const data = await res.json();
  if (!res.ok) throw new Error(`${url} ${res.status}: ${JSON.stringify(data)}`);
  return data;
}

/**
 * Registers an account and logs it out again at once, so that any number of accounts can
 * be made without reaching the limit of players online.
 */
export async function addPlayer(server, name, code = server.invite) {
  const { token } = await post(`${server.base}/api/login`, { name, password: `senha-${name}`, code });
  await post(`${server.base}/api/action`, { action: 'logout' }, token);
}

/** Logs an existing account in and has it do one action, as a playing client would. */
export async function playerActs(server, name, body) {
  const { token } = await post(`${server.base}/api/login`, { name, password: `senha-${name}` });
  await post(`${server.base}/api/action`, body, token);
}

/** A new tab (its own session storage) with the panel open behind the admin key. */
export async function openPanel(browser, server, opts = {}) {
  const page = await newPage(browser, opts);
  await page.goto(`${server.adminBase}/`);
  await page.fill('#key', server.adminKey);
  await page.click('#key-form button[type=submit]');
  await page.locator('#players tbody tr').first().waitFor();
  return page;
}

/** The configuration as clients see it. */
export const manifest = async (server) => (await fetch(`${server.base}/api/manifest`)).json();

/** The admin overview, read beside the panel. */
export async function overview(server) {
  const res = await fetch(`${server.adminBase}/api/admin`, { headers: { 'X-Admin-Key': server.adminKey } });
  return res.json();
}

/** Counts the admin actions (POSTs) a page sends. */
export function countPosts(page) {
  const counter = { posts: 0 };
  page.on('request', (r) => { if (r.method() === 'POST' && r.url().endsWith('/api/admin')) counter.posts++; });
  return counter;
}
