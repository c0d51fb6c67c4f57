// History and undo: a player's saved states as a timeline of what changed, a soul's trail,
// the configuration's saved states, and a restore to any of them after a before → after
// confirmation. Talks to /api/admin/history and /api/admin/restore with the panel's key.

import { KEY_STORE } from './state.js';
import { $, stamp } from './dom.js';

// Its own builder, simpler than dom.js's: attributes only.
function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
    else if (k === 'class') node.className = v;
    else node.setAttribute(k, v);
  }
  for (const c of children.flat()) if (c !== null && c !== undefined && c !== false) node.append(c instanceof Node ? c : String(c));
  return node;
}

function say(text, kind = '') {
  $('hist-message').textContent = text;
  $('hist-message').className = `message small ${kind}`;
}

async function call(path, body) {
  const init = {
    method: body ? 'POST' : 'GET', cache: 'no-store',
    headers: { 'X-Admin-Key': sessionStorage.getItem(KEY_STORE) ?? '' },
    signal: AbortSignal.timeout(20000),
  };
  if (body) { init.headers['Content-Type'] = 'application/json'; init.body = JSON.stringify(body); }
  let res;
  try { res = await fetch(path, init); } catch { throw new Error('Servidor indisponível'); }
  const text = await res.text();
  let data = null;
  try { data = text ? JSON.parse(text) : null; } catch { /* not JSON */ }
  if (!res.ok) throw new Error(data?.error ?? `Erro ${res.status}`);
  return data;
}

function confirmRestore(title, rows) {
  const dialog = $('hist-ask');
  $('hist-ask-title').textContent = title;
  $('hist-ask-body').replaceChildren(rows.length
    ? el('ul', {}, rows.map((r) => el('li', {}, r)))
    : el('p', {}, 'Nada muda nos campos mostrados; a restauração fica na auditoria.'));
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'yes'), { once: true });
    dialog.returnValue = '';
    dialog.showModal();
    dialog.querySelector('.buttons button').focus();
  });
}

const soulName = (s) => `${s.hero} ${s.variant} r${s.rarity} nv${s.level} (${s.id})`;
const ban = (p) => (p && p.ban * 1000 > Date.now() ? `banido até ${stamp(p.ban * 1000)}` : 'sem banimento');

/** What differs from a to b (player records; a may be null), as short texts. */
function playerDiff(a, b) {
  const out = [];
  if (!b) return ['conta removida'];
  if (!a) out.push('primeiro estado salvo no histórico');
  for (const [key, name] of [['coins', 'moedas'], ['gems', 'gemas'], ['fragments', 'fragmentos']]) {
    const from = a?.[key] ?? 0;
    if (a && from !== b[key]) out.push({ text: `${name} ${from} → ${b[key]}`, up: b[key] > from });
  }
  const before = new Map((a?.souls ?? []).map((s) => [s.id, s]));
  const after = new Map((b.souls ?? []).map((s) => [s.id, s]));
  for (const [id, s] of after) {
    if (!before.has(id)) { if (a) out.push({ text: `+ alma ${soulName(s)}`, up: true }); }
    else if (JSON.stringify(before.get(id)) !== JSON.stringify(s)) out.push(`alma ${id}: ${soulName(before.get(id))} → ${soulName(s)}`);
  }
  for (const [id, s] of before) if (!after.has(id)) out.push({ text: `− alma ${soulName(s)}`, up: false });
  if (a && (a.ban ?? 0) !== (b.ban ?? 0)) out.push(`banimento: ${ban(a)} → ${ban(b)}`);
  if (a && a.admin !== b.admin) out.push(b.admin ? 'virou ADM' : 'deixou de ser ADM');
  if (a && a.team !== b.team) out.push(`equipe “${a.team}” → “${b.team}”`);
  return out;
}

function diffLine(items) {
  return el('div', { class: 'what' }, items.map((d) => (typeof d === 'string'
    ? el('span', {}, d)
    : el('span', { class: d.up ? 'up' : 'down' }, d.text))));
}

const lines = (audit) => (audit?.length ? el('ul', { class: 'lines' }, audit.map((l) => el('li', {}, l))) : null);
const asText = (items) => items.map((d) => (typeof d === 'string' ? d : d.text));

// What the last restore did, said again with the list it reloads.
let done = '';
const sayDone = (text) => { say(`${done}${text}`, done ? 'ok' : ''); done = ''; };

async function restore(body, what) {
  try {
    await call('/api/admin/restore', body);
    done = `${what}: restaurado. `;
    return true;
  } catch (err) {
    say(err.message, 'error');
    return false;
  }
}

function windowQuery() {
  const span = $('hist-window').value;
  return span ? `&from=${Math.floor(Date.now() / 1000) - Number(span)}` : '';
}

async function showPlayer() {
  const name = ($('hist-player').value.trim() || $('selected-name')?.textContent.replace('—', '').trim() || '').toLowerCase();
  if (!name) { say('Escreva o nome de um jogador, ou escolha um na lista.', 'error'); return; }
  $('hist-player').value = name;
  say('Carregando…');
  let data;
  try { data = await call(`/api/admin/history?player=${encodeURIComponent(name)}${windowQuery()}`); } catch (err) {
    say(err.message, 'error');
    $('hist-list').replaceChildren();
    return;
  }
  const changes = data.changes ?? [];
  const latest = changes.at(-1)?.player ?? null;
  const items = changes.map((c, i) => {
    const prev = i > 0 ? changes[i - 1].player : null;
    const li = el('li', {}, el('time', {}, stamp(c.at)), diffLine(playerDiff(prev, c.player)), lines(c.audit));
    if (c.player && i < changes.length - 1) {
      li.append(el('button', {
        type: 'button',
        onclick: async (ev) => {
          const rows = asText(playerDiff(latest, c.player)).filter((t) => !t.startsWith('primeiro'));
          const ok = await confirmRestore(`Restaurar ${name} como estava em ${stamp(c.at)}?`,
            [`Agora → depois, ${name} (a senha e a sessão ficam como estão):`, ...rows]);
          if (!ok) return;
          ev.target.disabled = true;
          if (await restore({ player: name, at: Math.floor(c.at / 1000), at_ms: c.at }, name)) showPlayer();
          ev.target.disabled = false;
        },
      }, 'Restaurar a este ponto'));
    }
    return li;
  });
  $('hist-list').replaceChildren(...items.reverse());
  sayDone(`${changes.length} estados salvos de ${name}${data.more ? ' (os mais recentes; há mais antigos)' : ''}.`);
}

async function showSoul() {
  const id = $('hist-soul').value.trim();
  if (!id) { say('Escreva o id de uma alma.', 'error'); return; }
  say('Carregando…');
  let data;
  try { data = await call(`/api/admin/history?soul=${encodeURIComponent(id)}`); } catch (err) {
    say(err.message, 'error');
    $('hist-list').replaceChildren();
    return;
  }
  const trail = data.trail ?? [];
  const items = trail.map((t, i) => {
    const earlier = trail.slice(0, i).reverse().find((x) => x.owner === t.owner);
    const what = t.soul
      ? (earlier?.soul ? `${t.owner}: ${soulName(earlier.soul)} → ${soulName(t.soul)}` : `com ${t.owner}: ${soulName(t.soul)}`)
      : `saiu de ${t.owner}`;
    const li = el('li', {}, el('time', {}, stamp(t.at)), el('div', { class: 'what' }, what), lines(t.audit));
    if (t.soul) {
      li.append(el('button', {
        type: 'button',
        onclick: async () => {
          const to = (window.prompt(`Devolver a alma ${id} a qual jogador?`, t.owner) ?? '').trim().toLowerCase();
          if (!to) return;
          const ok = await confirmRestore(`Devolver ${id} a ${to}?`, [`nenhuma alma → ${soulName(t.soul)}`,
            'Recusado se a alma estiver com alguém agora.']);
          if (ok && await restore({ soul: id, to, at: Math.floor(t.at / 1000), at_ms: t.at }, id)) showSoul();
        },
      }, 'Devolver como estava aqui'));
    }
    return li;
  });
  $('hist-list').replaceChildren(...items.reverse());
  sayDone(`Trilha de ${id}: ${trail.length} passos.`);
}

function configDiff(a, b) {
  if (!a) return ['configuração salva'];
  const out = [];
  for (const key of ['version', 'min_protocol', 'arena', 'public', 'news', 'manifest'])
    if (JSON.stringify(a[key]) !== JSON.stringify(b[key])) out.push(`${key}: ${JSON.stringify(a[key])} → ${JSON.stringify(b[key])}`);
  if (JSON.stringify(a.fusion_costs) !== JSON.stringify(b.fusion_costs)) out.push(`fusão: ${a.fusion_costs} → ${b.fusion_costs}`);
  const heroes = new Set([...Object.keys(a.powers ?? {}), ...Object.keys(b.powers ?? {})]);
  for (const h of heroes) if (a.powers?.[h] !== b.powers?.[h]) out.push(`${h}: ${a.powers?.[h] ?? '—'} → ${b.powers?.[h] ?? '—'}`);
  return out;
}

async function showConfig() {
  say('Carregando…');
  let data;
  try { data = await call(`/api/admin/history?config=1${windowQuery()}`); } catch (err) {
    say(err.message, 'error');
    $('hist-list').replaceChildren();
    return;
  }
  const changes = data.changes ?? [];
  const latest = changes.at(-1)?.config ?? null;
  const items = changes.map((c, i) => {
    const li = el('li', {}, el('time', {}, stamp(c.at)), diffLine(configDiff(i ? changes[i - 1].config : null, c.config)),
      lines(c.audit));
    if (i < changes.length - 1) {
      li.append(el('button', {
        type: 'button',
        onclick: async () => {
          const ok = await confirmRestore(`Restaurar a configuração de ${stamp(c.at)}?`,
            ['Agora → depois:', ...configDiff(latest, c.config)]);
          if (ok && await restore({ config: true, at: Math.floor(c.at / 1000), at_ms: c.at }, 'Configuração')) showConfig();
        },
      }, 'Restaurar a este ponto'));
    }
    return li;
  });
  $('hist-list').replaceChildren(...items.reverse());
  sayDone(`${changes.length} configurações salvas${data.more ? ' (as mais recentes)' : ''}.`);
}

export function mountHistory() {
  $('hist-show-player').addEventListener('click', showPlayer);
  $('hist-show-soul').addEventListener('click', showSoul);
  $('hist-show-config').addEventListener('click', showConfig);
  $('hist-player').addEventListener('keydown', (ev) => { if (ev.key === 'Enter') showPlayer(); });
  $('hist-soul').addEventListener('keydown', (ev) => { if (ev.key === 'Enter') showSoul(); });
}
