// Waits for what a page will show, so that a test reads the page only once it has written it.
// Every check here retries until it holds or its deadline passes, then fails with the last
// thing it read: a fast machine never reads too early, a slow one is given time.

import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Reads `read()` until `ok` holds for what it returns, and returns that. `ok` is a predicate;
 * fails naming `what` with the last value after `timeout` ms.
 */
export async function until(read, ok, what, timeout = 10000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await read();
    if (ok(value)) return value;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}; last read: ${JSON.stringify(value)}`);
    await pause(25);
  }
}

const matches = (want) => (got) => (want instanceof RegExp ? want.test(got ?? '') : got === want);

/** The locator's text becomes `want` (a string, exactly, or a RegExp). */
export const hasText = (locator, want, what = `${locator} to read ${want}`) =>
  until(() => locator.textContent(), matches(want), what);

/** The input's value becomes `want`. */
export const hasValue = (locator, want, what = `${locator} to hold ${want}`) =>
  until(() => locator.inputValue(), matches(want), what);

/** The attribute `name` of the locator becomes `want`. */
export const hasAttribute = (locator, name, want, what = `${locator} [${name}] to be ${want}`) =>
  until(() => locator.getAttribute(name), matches(want), what);

/** The locator matches exactly `n` elements. */
export const hasCount = (locator, n, what = `${locator} to match ${n} elements`) =>
  until(() => locator.count(), (c) => c === n, what);

/** `read()` comes to return a value deeply equal to `want`. */
export const reads = (read, want, what) =>
  until(read, (v) => isDeepStrictEqual(v, want), `${what} to be ${JSON.stringify(want)}`);
