// Short messages at the bottom of the screen. Errors keep the server's text as sent,
// with the client's explanation on a line of its own.
// A message equal to one still shown is merged into it with a count.

const box = () => document.getElementById('toasts');
const LIFETIME_MS = 4000;
const MAX_SHOWN = 4;
const shown = new Map();

export function toast(text, kind = 'info', detail = '') {
  const key = `${kind}|${text}|${detail}`;
  const live = shown.get(key);
  if (live?.el.isConnected) {
    live.count += 1;
    live.el.dataset.count = `×${live.count}`;
    live.el.classList.remove('fade');
    clearTimeout(live.fade);
    clearTimeout(live.end);
    schedule(key, live);
    return;
  }
  const el = document.createElement('div');
  el.className = `toast ${kind}`;
  el.textContent = text;
  if (detail) {
    const line = document.createElement('span');
    line.className = 'toast-detail';
    line.textContent = detail;
    el.append(line);
  }
  box().append(el);
  const entry = { el, count: 1 };
  shown.set(key, entry);
  schedule(key, entry);
  while (box().children.length > MAX_SHOWN) box().firstElementChild.remove();
}

function schedule(key, entry) {
  entry.fade = setTimeout(() => entry.el.classList.add('fade'), LIFETIME_MS - 400);
  entry.end = setTimeout(() => {
    entry.el.remove();
    if (shown.get(key) === entry) shown.delete(key);
  }, LIFETIME_MS);
}

/**
 * A toast that stands for one matter (`key`): a newer text replaces the one shown
 * rather than adding a toast, as a distance that changes while the player walks.
 */
export function notice(key, text, kind = 'info') {
  const id = `notice|${key}`;
  const live = shown.get(id);
  if (live?.el.isConnected) {
    if (live.el.textContent !== text) live.el.textContent = text;
    live.el.classList.remove('fade');
    clearTimeout(live.fade);
    clearTimeout(live.end);
    schedule(id, live);
    return;
  }
  const el = document.createElement('div');
  el.className = `toast ${kind}`;
  el.dataset.notice = key;
  el.textContent = text;
  box().append(el);
  const entry = { el, count: 1 };
  shown.set(id, entry);
  schedule(id, entry);
  while (box().children.length > MAX_SHOWN) box().firstElementChild.remove();
}

/** A refusal: the server's text as sent, and beside it what the client can tell of why. */
export const toastError = (err, detail = '') => toast(err?.message ?? String(err), 'error', detail ?? '');
