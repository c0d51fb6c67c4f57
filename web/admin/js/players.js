// The players: the list (search, sort, pages, who is online and how), the selected
// player's card and the admin actions on it, each asked first.

import { panel, hooks } from './state.js';
import { limits } from './limits.js';
import { el, zone, stamp, ago, say, $ } from './dom.js';
import { call } from './server.js';
import { ask, confirmButtons } from './ask.js';

const PAGE_SIZE = 10;

// ---- players --------------------------------------------------------------------------

function currentSoul(p) {
  if (p.test_soul) return { ...p.test_soul, test: true };
  return (p.souls ?? []).find((s) => s.id === p.active) ?? null;
}

const soulText = (s) => (s ? `${s.hero} ${s.variant} · R${s.rarity}${s.test ? ' (teste)' : ''}` : '—');

/** The server's list of who is online now (GET /api/admin/online). */
export function track(online) {
  panel.onlineNow = new Map(online.map((o) => [o.name, o]));
  for (const o of online) panel.lastSeen.set(o.name, o.last_seen * 1000);
}

const seenAt = (p) => panel.lastSeen.get(p.name) ?? 0;
const isActive = (p) => panel.onlineNow.has(p.name);
const viaText = (p) => (panel.onlineNow.get(p.name)?.via === 'stream' ? 'ao vivo' : 'polls');

function when(seconds) {
  if (!seconds) return el('span', { class: 'muted' }, '—');
  return el('span', { class: seconds * 1000 > Date.now() ? 'active-until' : 'expired' }, stamp(seconds * 1000));
}
const flag = (on) => (on ? el('span', { class: 'yes' }, 'sim') : el('span', { class: 'muted' }, 'não'));

function visiblePlayers() {
  const all = panel.overview?.players ?? [];
  const q = $('player-search').value.trim().toLowerCase();
  const list = q ? all.filter((p) => p.name.toLowerCase().includes(q)) : [...all];
  const byName = (a, b) => a.name.localeCompare(b.name);
  const mode = $('player-sort').value;
  if (mode === 'online') list.sort((a, b) => isActive(b) - isActive(a) || byName(a, b));
  else if (mode === 'seen') list.sort((a, b) => seenAt(b) - seenAt(a) || byName(a, b));
  else list.sort(byName);
  return list;
}

export function renderPlayers() {
  const all = panel.overview?.players ?? [];
  if (!all.some((p) => p.name === panel.selected)) panel.selected = '';
  const list = visiblePlayers();
  const pages = Math.max(1, Math.ceil(list.length / PAGE_SIZE));
  panel.page = Math.min(panel.page, pages - 1);
  const shown = list.slice(panel.page * PAGE_SIZE, (panel.page + 1) * PAGE_SIZE);
  const active = panel.onlineNow.size;
  $('player-count').textContent = `(${all.length})`;
  $('online-count').textContent = `· ativos agora: ${active} / ${limits.online_limit}`;
  $('online-count').className = `small ${active >= limits.online_limit ? 'active-until' : 'muted'}`;

  $('players').tBodies[0].replaceChildren(...shown.map((p) => {
    const at = seenAt(p);
    return el('tr', {
      dataset: { player: p.name }, 'aria-selected': String(p.name === panel.selected), tabIndex: 0,
      onclick: () => select(p.name),
      onkeydown: (ev) => { if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); select(p.name); } },
    },
    el('td', { dataset: { field: 'name' } }, el('strong', {}, p.name)),
    el('td', { dataset: { field: 'seen', label: 'Atividade' } },
      isActive(p)
        ? el('span', { class: 'online', dataset: { via: panel.onlineNow.get(p.name).via } }, 'ativo', el('span', { class: 'muted small' }, ` · ${viaText(p)}`))
        : el('span', { class: 'muted' }, at ? ago(at) : '—')),
    el('td', { dataset: { field: 'soul', label: 'Alma' } }, soulText(currentSoul(p))),
    el('td', { dataset: { field: 'coins', label: 'Moedas' } }, p.coins),
    el('td', { dataset: { field: 'gems', label: 'Gemas' } }, p.gems),
    el('td', { dataset: { field: 'souls', label: 'Almas' } }, p.souls?.length ?? 0),
    el('td', { dataset: { field: 'admin', label: 'ADM' } }, flag(p.admin)),
    el('td', { dataset: { field: 'owner', label: 'Dono' } }, flag(p.owner)),
    el('td', { dataset: { field: 'ban', label: 'Banido até' } }, when(p.ban)),
    el('td', { dataset: { field: 'mute', label: 'Silenciado até' } }, when(p.mute)));
  }));
  const q = $('player-search').value.trim();
  $('players-empty').hidden = list.length > 0;
  $('players-empty').textContent = q ? `Nenhum jogador com “${q}” no nome.` : 'Nenhum jogador ainda.';
  $('page-info').textContent = list.length
    ? `${panel.page * PAGE_SIZE + 1}–${panel.page * PAGE_SIZE + shown.length} de ${list.length}${q ? ` (de ${all.length})` : ''}`
    : '';
  $('page-prev').disabled = panel.page === 0;
  $('page-next').disabled = panel.page >= pages - 1;
  renderSelection();
}

function select(name) {
  panel.selected = name;
  say('', '');
  renderPlayers();
}

function selectedPlayer() {
  return panel.overview?.players?.find((p) => p.name === panel.selected) ?? null;
}

function renderSelection() {
  const p = selectedPlayer();
  $('selected-name').textContent = p ? p.name : '—';
  $('selected-soul').textContent = p ? `Alma atual: ${soulText(currentSoul(p))}` : '';
  const state = [];
  if (p?.ban * 1000 > Date.now()) state.push(`banido até ${stamp(p.ban * 1000)}`);
  if (p?.mute * 1000 > Date.now()) state.push(`silenciado até ${stamp(p.mute * 1000)}`);
  if (p?.admin) state.push('é ADM');
  $('selected-state').textContent = state.join(' · ');
  let reason = '';
  if (!p) reason = 'Escolha um jogador na lista para agir sobre ele.';
  else if (p.owner) reason = `${p.name} é o dono do servidor: o painel não age sobre o dono.`;
  else if (panel.busy) reason = 'Aguardando a resposta do servidor…';
  $('actions-reason').textContent = reason;
  for (const b of document.querySelectorAll('[data-admin-action]')) {
    b.disabled = !p || p.owner || panel.busy;
    b.title = reason;
  }
}

const ACTIONS = {
  ban1: { hours: 1, text: '1 hora' },
  ban24: { hours: 24, text: '24 horas' },
  ban7: { hours: 168, text: '7 dias' },
  demote1: { by: 1 },
  demote2: { by: 2 },
};

/** The confirmation for a destructive action, or null when the action needs none. */
function question(action, p) {
  const a = ACTIONS[action];
  if (action.startsWith('ban')) {
    const until = stamp(Date.now() + a.hours * 3600000);
    const body = [`${p.name} fica sem acesso até ${until} (${zone}); se estiver jogando, cai no próximo pedido.`];
    if (p.ban * 1000 > Date.now()) body.push(`O banimento atual, até ${stamp(p.ban * 1000)}, é substituído por este.`);
    return { title: `Banir ${p.name} por ${a.text}?`, body, yes: `Banir ${p.name}` };
  }
  if (action.startsWith('demote')) {
    const s = currentSoul(p);
    if (!s) return { title: `Rebaixar a alma de ${p.name}?`, body: [`${p.name} não tem alma ativa: nada muda, mas a ação fica na auditoria.`], yes: 'Rebaixar mesmo assim' };
    const to = Math.max(0, s.rarity - a.by);
    const body = [`${s.hero} ${s.variant}${s.test ? ' (alma de teste, que não é salva)' : ''}: raridade ${s.rarity} → ${to}.`];
    if (to === s.rarity) body.push('A raridade já está no mínimo: nada muda.');
    return { title: `Rebaixar a alma atual de ${p.name}?`, body, yes: `Rebaixar para R${to}` };
  }
  if (action === 'revoke') {
    return {
      title: `Tirar ADM de ${p.name}?`,
      body: [p.admin ? `${p.name} perde os poderes de administrador no jogo e a alma de teste, se tiver uma.` : `${p.name} não é ADM; só a alma de teste, se houver, é removida.`],
      yes: 'Tirar ADM',
    };
  }
  return null;
}

export async function act(button) {
  const p = selectedPlayer();
  if (panel.busy || !p || p.owner) return;
  const action = button.dataset.adminAction;
  panel.busy = true;
  renderSelection();
  try {
    const q = question(action, p);
    if (q && (await ask(q.title, q.body, confirmButtons(q.yes))) !== 'yes') {
      say('Nada foi feito.', '');
      return;
    }
    try {
      await call('POST', { action, target: p.name });
    } catch (err) {
      if (err.status !== 403) say(err.message, 'error');
      return;
    }
    say(`${button.textContent}: ${p.name}`, 'ok');
    await hooks.reload();
  } finally {
    panel.busy = false;
    renderSelection();
  }
}
