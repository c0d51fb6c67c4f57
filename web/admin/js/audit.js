// The audit list, and what this session saved: each save's changes, shown in a box of
// their own and under the audit line that the save wrote.

import { panel } from './state.js';
import { PanelConfig as C } from './config.js';
import { el, stamp, $ } from './dom.js';

const HISTORY_STORE = 'vrd.adminChanges';

// ---- audit ----------------------------------------------------------------------------

function parseAudit(line) {
  const space = line.indexOf(' ');
  const time = new Date(line.slice(0, space));
  const text = Number.isNaN(time.getTime()) ? line : line.slice(space + 1);
  let kind = '';
  let names = [];
  let m;
  if ((m = /^Admin: (\S+) ?(.*)$/.exec(text))) {
    kind = m[1].replace(/\d+$/, '');
    names = [m[2]];
  } else if ((m = /^Conta criada: (.*)$/.exec(text))) {
    kind = 'account';
    names = [m[1]];
  } else if ((m = /^Troca concluída: (.*) \/ (.*)$/.exec(text))) {
    kind = 'trade';
    names = [m[1], m[2]];
  }
  return { time: Number.isNaN(time.getTime()) ? null : time, text, kind, names: names.map((n) => n.toLowerCase()) };
}

export function renderAudit() {
  const lines = panel.overview?.audit ?? [];
  const who = $('audit-player').value.trim().toLowerCase();
  const kind = $('audit-action').value;
  const shown = [];
  const used = new Set();
  for (let i = lines.length - 1; i >= 0; i--) {
    const a = parseAudit(lines[i]);
    if (kind && a.kind !== kind) continue;
    if (who && !a.names.some((n) => n.includes(who))) continue;
    const save = a.kind === 'config' && a.time ? saveAt(a.time, used) : null;
    shown.push(el('li', {}, a.time ? el('time', { datetime: a.time.toISOString() }, stamp(a.time.getTime())) : null, a.text,
      save ? el('ul', { class: 'changes' }, changeItems(save)) : null));
  }
  $('audit').replaceChildren(...shown);
  $('audit-count').textContent = who || kind ? `${shown.length} de ${lines.length} linhas` : `${lines.length} linhas`;
}

// ---- what this session saved ----------------------------------------------------------

function history() {
  try { return JSON.parse(sessionStorage.getItem(HISTORY_STORE) ?? '[]'); } catch { return []; }
}

// sent..at brackets the server's audit line of this save, which is how the audit list
// finds the changes to show under its "Admin: config" line.
export function remember(changes, sent) {
  const list = history();
  list.push({ sent, at: Date.now(), changes: changes.map((c) => ({ key: c.key, from: C.show(c.key, c.from), to: C.show(c.key, c.to) })) });
  sessionStorage.setItem(HISTORY_STORE, JSON.stringify(list));
  renderHistory();
  renderAudit();
}

const changeItems = (h) => h.changes.map((c) => el('li', { dataset: { key: c.key } }, `${C.label(c.key)}: ${c.from} → ${c.to}`));

/** This session's save whose time brackets an "Admin: config" audit line, if any. */
function saveAt(time, used) {
  return history().find((h, i) => !used.has(i) && time.getTime() >= h.sent - 1000 && time.getTime() <= h.at + 1000 && used.add(i));
}

export function renderHistory() {
  const list = history();
  $('history-box').hidden = list.length === 0;
  $('config-history').replaceChildren(...list.slice().reverse().map((h) => el('li', {},
    el('span', { class: 'muted' }, stamp(h.at)),
    el('ul', {}, changeItems(h)))));
}
