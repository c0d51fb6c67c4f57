// Short messages at the bottom of the screen. Errors keep the server's text as sent.

const box = () => document.getElementById('toasts');
const LIFETIME_MS = 4000;
let lastText = '';
let lastAt = 0;

export function toast(text, kind = 'info') {
  const now = Date.now();
  // A held key repeats the same refusal many times a second; show it once.
  if (kind === 'error' && text === lastText && now - lastAt < 1500) return;
  lastText = text;
  lastAt = now;

  const el = document.createElement('div');
  el.className = `toast ${kind}`;
  el.textContent = text;
  box().append(el);
  while (box().children.length > 4) box().firstElementChild.remove();
  setTimeout(() => el.classList.add('fade'), LIFETIME_MS - 400);
  setTimeout(() => el.remove(), LIFETIME_MS);
}

export const toastError = (err) => toast(err?.message ?? String(err), 'error');
