// Talking to the server: every request carries the key from this tab's session storage,
// a refusal keeps the server's own words, and a banner says when the server stops
// answering (a cheap HEAD of the page, no key and no server lock, asks again).

import { panel, hooks, KEY_STORE } from './state.js';
import { clock, $ } from './dom.js';

// A HEAD that takes longer than this counts as no answer.
const PROBE_TIMEOUT_MS = 1200;

// ---- talking to the server ------------------------------------------------------------

class Refused extends Error { constructor(status, text) { super(text); this.status = status; } }

export async function call(method, body, { path = '/api/admin', headers = {} } = {}) {
  const init = {
    method, cache: 'no-store', headers: { 'X-Admin-Key': sessionStorage.getItem(KEY_STORE) ?? '', ...headers },
    signal: AbortSignal.timeout(method === 'GET' ? 10000 : 20000),
  };
  if (body) { init.headers['Content-Type'] = 'application/json'; init.body = JSON.stringify(body); }
  let res;
  try {
    res = await fetch(path, init);
  } catch {
    reachable(false);
    throw new Refused(0, method === 'GET'
      ? 'Servidor indisponível'
      : 'Servidor indisponível: sem resposta, confira na lista e na auditoria se a ação chegou a valer');
  }
  reachable(true);
  const text = await res.text();
  let data = null;
  try { data = text ? JSON.parse(text) : null; } catch { /* not JSON */ }
  if (data && typeof data === 'object' && res.headers.get('ETag')) panel.tags.set(data, res.headers.get('ETag'));
  if (!res.ok) {
    // The server's own words, as it sent them.
    const error = new Refused(res.status, data?.error ?? `Erro ${res.status}`);
    error.data = data;
    if (res.status === 403) lockOut(error.message);
    throw error;
  }
  return data;
}

function reachable(up) {
  if (up) panel.lastContact = Date.now();
  const banner = $('offline');
  if (up === banner.hidden) return;
  banner.hidden = up;
  if (!up) {
    banner.textContent = `Sem contato com o servidor${panel.lastContact ? ` desde ${clock(panel.lastContact)}` : ''}: `
      + 'a tela pode estar desatualizada e nada do que salvar chega lá. Tentando de novo…';
  }
  // The sticky action bar sits below the banner while it shows.
  document.body.style.setProperty('--banner', `${up ? 0 : banner.offsetHeight}px`);
  if (up && panel.overview) {
    hooks.reload();
  }
}

export async function probe() {
  try {
    const res = await fetch('/', { method: 'HEAD', cache: 'no-store', signal: AbortSignal.timeout(PROBE_TIMEOUT_MS) });
    reachable(res.ok);
  } catch {
    reachable(false);
  }
}

export function lockOut(text) {
  sessionStorage.removeItem(KEY_STORE);
  panel.overview = null;
  panel.loaded = new Map();
  $('panel').hidden = true;
  $('refresh').hidden = $('forget').hidden = true;
  $('key-form').hidden = false;
  $('key-error').textContent = text;
  $('key').value = '';
  $('key').focus();
}
