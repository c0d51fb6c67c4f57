// Debian's chromium driven through playwright-core; nothing is downloaded.

import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const OUT_DIR = path.resolve(here, '../out');

const ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

export function launchBrowser() {
  return chromium.launch({ executablePath: process.env.VRD_CHROMIUM ?? '/usr/bin/chromium', args: ARGS });
}

let pages = 0;

/**
 * A page whose console errors and uncaught exceptions fail the test that reads them. Each
 * page's requests come from an address of its own (through the proxy the test servers
 * trust), as players on their own machines do, so that the limit of new accounts per
 * address leaves the tests alone.
 */
export async function newPage(browser, opts = {}) {
  pages += 1;
  const address = `10.1.${Math.floor(pages / 250) % 250}.${(pages % 250) + 1}`;
  const context = await browser.newContext({
    viewport: { width: 1400, height: 900 },
    extraHTTPHeaders: { 'X-Forwarded-For': address },
    ...opts,
  });
  const page = await context.newPage();
  page.problems = [];
  page.on('pageerror', (err) => page.problems.push(`pageerror: ${err.message}`));
  page.on('console', (msg) => {
    // Refused requests are the game's normal answers; only script errors count.
    if (msg.type() === 'error' && !/Failed to load resource/.test(msg.text())) page.problems.push(`console: ${msg.text()}`);
  });
  return page;
}

export async function screenshot(page, name, opts = {}) {
  await fs.mkdir(OUT_DIR, { recursive: true });
  await page.screenshot({ path: path.join(OUT_DIR, name), ...opts });
}
