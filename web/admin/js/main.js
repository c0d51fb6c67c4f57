// The panel's wiring: the key form, the first load and the refreshes, and the controls
// of each part connected to what they do. history.js is the history card's.

import { panel, hooks, KEY_STORE } from './state.js';
import { loadLimits } from './limits.js';
import { PanelConfig as C } from './config.js';
import { clock, say, $ } from './dom.js';
import { call, probe, lockOut } from './server.js';
import { track, renderPlayers, act } from './players.js';
import { renderAudit, renderHistory } from './audit.js';
import { powerRow, fillConfig, edits, refreshPending, saveConfig } from './configform.js';
import { mountHistory } from './history.js';

const REFRESH_MS = 5000;
// A cheap HEAD of this page (no key, no server lock) tells whether the server answers.
const PROBE_MS = 1000;

// ---- loading --------------------------------------------------------------------------

async function load() {
  const [data, online] = await Promise.all([call('GET'), call('GET', null, { path: '/api/admin/online' }), loadLimits(call)]);
  panel.overview = data;
  track(online?.online ?? []);
  renderPlayers();
  renderAudit();
  const current = C.flatten(data.config);
  if (!panel.loaded.size) {
    fillConfig(data.config);
  } else if ($('ask').open || panel.saving) {
    // A question about the form is open: its rows stay as they are until it is answered.
  } else if (edits() === 0) {
    if (C.diff(panel.loaded, current).length) fillConfig(data.config);
  } else {
    // Edits stay; saving puts only them over what the server holds now.
    const moved = C.diff(panel.loaded, current).map((c) => C.label(c.key));
    $('config-note').hidden = moved.length === 0;
    $('config-note').textContent = `Mudou no servidor enquanto você editava: ${moved.join(', ')}. Ao salvar, só os campos que você mudou vão por cima.`;
  }
  $('updated').textContent = `Atualizado ${clock(Date.now())}`;
}

async function enter() {
  try {
    await load();
  } catch (err) {
    if (err.status !== 403) $('key-error').textContent = err.message;
    return;
  }
  $('key-form').hidden = true;
  $('panel').hidden = false;
  $('refresh').hidden = $('forget').hidden = false;
  $('key-error').textContent = '';
}

const reload = () => load().catch((err) => { if (err.status !== 403) say(err.message, 'error'); });
hooks.reload = reload;

// ---- wiring ---------------------------------------------------------------------------

function mountKeyForm() {
  $('key-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    sessionStorage.setItem(KEY_STORE, $('key').value.trim());
    $('key').value = '';
    enter();
  });
  $('forget').addEventListener('click', () => lockOut(''));
  $('refresh').addEventListener('click', async () => {
    $('refresh').disabled = true;
    await reload();
    $('refresh').disabled = false;
  });
}

function mountPlayers() {
  for (const button of document.querySelectorAll('[data-admin-action]')) button.addEventListener('click', () => act(button));
  $('player-search').addEventListener('input', () => { panel.page = 0; renderPlayers(); });
  $('player-sort').addEventListener('change', () => { panel.page = 0; renderPlayers(); });
  $('page-prev').addEventListener('click', () => { panel.page--; renderPlayers(); });
  $('page-next').addEventListener('click', () => { panel.page++; renderPlayers(); });
  $('audit-player').addEventListener('input', renderAudit);
  $('audit-action').addEventListener('change', renderAudit);
}

function mountConfig() {
  $('config-form').addEventListener('input', (ev) => { ev.target.removeAttribute('aria-invalid'); refreshPending(); });
  $('cfg-add-power').addEventListener('click', () => {
    const row = powerRow();
    $('cfg-powers').append(row);
    row.querySelector('.power-hero').focus();
    refreshPending();
  });
  $('cfg-reset').addEventListener('click', () => {
    if (panel.overview) fillConfig(panel.overview.config);
    say('', '', 'config-message');
  });
  $('config-form').addEventListener('submit', (ev) => { ev.preventDefault(); saveConfig(); });

  // Leaving with unsaved edits loses them: the browser asks first.
  window.addEventListener('beforeunload', (ev) => {
    if (panel.overview && edits() > 0) { ev.preventDefault(); ev.returnValue = ''; }
  });
}

mountKeyForm();
mountPlayers();
mountConfig();
setInterval(() => { if (panel.overview && !document.hidden) load().catch(() => {}); }, REFRESH_MS);
setInterval(() => { if (!document.hidden) probe(); }, PROBE_MS);

renderHistory();
if (sessionStorage.getItem(KEY_STORE)) enter();
else lockOut('');
mountHistory();
