// Teams of up to four: create, invite, request, accept, join and leave.

import { store } from './store.js';
import { perform } from './actions.js';
import { h, renderOnChange, shortId } from './dom.js';
import { actionForm, listOr, parts, tag } from './panels.js';

const MAX_MEMBERS = 4;

const nameForm = (id, placeholder, label, action, field) => actionForm({ id, placeholder, label, action, field });

function people(title, names, extra) {
  return h('div', { class: 'people' },
    h('span', { class: 'muted small' }, `${title}: `),
    names?.length ? names.map((n) => h('span', { class: 'person' }, n, extra?.(n))) : h('span', { class: 'muted small' }, '—'));
}

function myTeam(team, me) {
  const leader = team.leader === me;
  return [
    h('div', { class: 'panel-head' },
      h('h3', {}, 'Minha equipe'),
      h('button', { type: 'button', id: 'team-leave', onclick: () => perform('team_leave') }, 'Sair da equipe')),
    h('p', { class: 'muted small', title: team.id }, `Equipe ${shortId(team.id)} · ${team.members.length}/${MAX_MEMBERS}`),
    h('ul', { class: 'members', id: 'team-members' }, team.members.map((m) =>
      h('li', { dataset: { member: m } }, m, m === team.leader ? tag('líder', true) : null))),
    people('Convidados', team.invites),
    people('Pedidos', team.requests, leader ? (n) => h('button', {
      type: 'button', class: 'small', dataset: { accept: n }, onclick: () => perform('team_accept', { target: n }),
    }, 'Aceitar') : null),
  ];
}

function teamList(teams, me) {
  return [
    h('div', { class: 'panel-head' },
      h('h3', {}, 'Equipes'),
      h('button', { type: 'button', id: 'team-create', onclick: () => perform('team_create') }, 'Criar equipe')),
    listOr(teams, (all) => h('div', { class: 'list', id: 'team-list' }, all.map((t) => {
      const invited = t.invites?.includes(me);
      const asked = t.requests?.includes(me);
      return h('div', { class: `team-row${invited ? ' invited' : ''}`, dataset: { teamId: t.id } },
        h('span', { class: 'grow' }, `${t.leader} `, h('span', { class: 'muted small', title: t.id }, `${shortId(t.id)} · ${t.members.length}/${MAX_MEMBERS}`),
          invited ? tag('convite', true) : null, asked ? tag('pedido enviado') : null),
        h('button', { type: 'button', class: 'small', dataset: { request: t.id }, onclick: () => perform('team_request', { id: t.id }) }, 'Pedir'),
        h('button', { type: 'button', class: 'small', dataset: { join: t.id }, onclick: () => perform('team_join', { id: t.id }) }, 'Entrar'));
    })), 'Nenhuma equipe ainda.'),
  ];
}

// Forms live apart from the listing so that typing survives every refresh.
const FORMS = {
  leader: () => [
    nameForm('team-invite-name', 'nome do jogador', 'Convidar', 'team_invite', 'target'),
    nameForm('team-accept-name', 'nome de quem pediu', 'Aceitar', 'team_accept', 'target'),
  ],
  member: () => [],
  none: () => [
    h('p', { class: 'muted small' }, 'Pelo identificador da equipe:'),
    nameForm('team-request-id', 'id da equipe', 'Pedir', 'team_request', 'id'),
    nameForm('team-join-id', 'id da equipe', 'Entrar', 'team_join', 'id'),
  ],
};

export function renderTeams(el) {
  const p = store.player;
  if (!p) return;
  const [info, forms] = parts(el, () => h('div'), () => h('div'));
  const teams = Object.values(store.snapshot?.teams ?? {});
  const mine = teams.find((t) => t.id === p.team);
  renderOnChange(info, JSON.stringify([p.name, mine ?? null, mine ? null : teams]),
    () => (mine ? myTeam(mine, p.name) : teamList(teams, p.name)));
  const mode = mine ? (mine.leader === p.name ? 'leader' : 'member') : 'none';
  renderOnChange(forms, mode, FORMS[mode]);
}
