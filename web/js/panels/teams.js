// Teams of up to four: create, invite, request, accept, join and leave. Each row offers
// the one action that can work for it now (join when invited, ask otherwise); what
// cannot work (a full team, a request of a player who has since entered a team) is
// greyed with the reason rather than offered. Teams are named by their leader.

import { store, others } from '../state/store.js';
import { perform } from '../net/actions.js';
import { h, renderOnChange } from '../ui/dom.js';
import { actionForm, listOr, parts, tag, syncPlayerChoices } from './panels.js';

const MAX_MEMBERS = 4;

/** The team that a player is a member of now, if any. */
const teamOfMember = (teams, name) => teams.find((t) => t.members.includes(name)) ?? null;

const teamName = (t) => `Equipe de ${t.leader}`;

const grey = (label, why, data = {}) => h('button', {
  type: 'button', class: 'small', disabled: true, title: why, dataset: data,
}, label, h('span', { class: 'why-inline' }, ` · ${why}`));

function people(title, names, extra) {
  return h('div', { class: 'people' },
    h('span', { class: 'muted small' }, `${title}: `),
    names?.length ? names.map((n) => h('span', { class: 'person' }, n, extra?.(n))) : h('span', { class: 'muted small' }, '—'));
}

function requestAction(team, teams, name) {
  const elsewhere = teamOfMember(teams, name);
  if (elsewhere) return h('span', { class: 'muted small' }, elsewhere.id === team.id ? 'já entrou' : `já está na ${teamName(elsewhere)}`);
  if (team.members.length >= MAX_MEMBERS) return grey('Aceitar', 'equipe cheia', { accept: name });
  return h('button', {
    type: 'button', class: 'small primary', dataset: { accept: name }, onclick: () => perform('team_accept', { target: name }),
  }, 'Aceitar');
}

function myTeam(team, me, teams) {
  const leader = team.leader === me;
  const inviting = (team.invites ?? []).map((n) => {
    const elsewhere = teamOfMember(teams, n);
    return elsewhere && elsewhere.id !== team.id ? `${n} (entrou na ${teamName(elsewhere)})` : n;
  });
  const lone = leader && team.members.length < MAX_MEMBERS
    ? others().filter((o) => !o.team && !(team.invites ?? []).includes(o.name)).map((o) => o.name).sort() : [];
  return [
    h('div', { class: 'panel-head' },
      h('h3', {}, `Minha equipe · ${team.members.length}/${MAX_MEMBERS}`),
      h('button', { type: 'button', id: 'team-leave', onclick: () => perform('team_leave') }, 'Sair da equipe')),
    h('ul', { class: 'members', id: 'team-members' }, team.members.map((m) =>
      h('li', { dataset: { member: m } }, m, m === team.leader ? tag('líder', true) : null))),
    people('Convidados', inviting),
    people('Pedidos', (team.requests ?? []).filter((n) => !team.members.includes(n)), leader ? (n) => requestAction(team, teams, n) : null),
    lone.length ? people('Sem equipe por perto', lone, (n) => h('button', {
      type: 'button', class: 'small', dataset: { invite: n }, onclick: () => perform('team_invite', { target: n }),
    }, 'Convidar')) : null,
    leader ? null : h('p', { class: 'muted small' }, `Quem convida e aceita pedidos é ${team.leader}, a liderança.`),
  ];
}

function rowAction(t, me) {
  if (t.members.length >= MAX_MEMBERS) return grey(t.invites?.includes(me) ? 'Entrar' : 'Pedir', 'cheia');
  if (t.invites?.includes(me)) {
    return h('button', { type: 'button', class: 'small primary', dataset: { join: t.id }, onclick: () => perform('team_join', { id: t.id }) }, 'Entrar');
  }
  if (t.requests?.includes(me)) return grey('Pedido enviado', `${t.leader} decide`, { request: t.id });
  return h('button', { type: 'button', class: 'small', dataset: { request: t.id }, onclick: () => perform('team_request', { id: t.id }) }, 'Pedir para entrar');
}

function teamList(teams, me) {
  return [
    h('div', { class: 'panel-head' },
      h('h3', {}, 'Equipes'),
      h('button', { type: 'button', id: 'team-create', onclick: () => perform('team_create') }, 'Criar equipe')),
    h('p', { class: 'muted small' }, 'Membros da mesma equipe não se atacam. Entre por convite, ou peça e espere a liderança aceitar.'),
    listOr(teams, (all) => h('div', { class: 'list', id: 'team-list' }, all.map((t) => {
      const invited = t.invites?.includes(me);
      return h('div', { class: `team-row${invited ? ' invited' : ''}`, dataset: { teamId: t.id } },
        h('span', { class: 'grow' }, teamName(t), h('span', { class: 'muted small' }, ` · ${t.members.length}/${MAX_MEMBERS}`),
          invited ? tag('convidou você', true) : null),
        rowAction(t, me));
    })), 'Nenhuma equipe ainda: crie uma e convide quem estiver jogando.'),
  ];
}

// Forms live apart from the listing so that typing survives every refresh.
const FORMS = {
  leader: () => [
    actionForm({ id: 'team-invite-name', placeholder: 'nome do jogador', label: 'Convidar', action: 'team_invite', field: 'target', players: true }),
  ],
  member: () => [],
  none: () => [],
};

export function renderTeams(el) {
  const p = store.player;
  if (!p) return;
  const [info, forms] = parts(el, () => h('div', { class: 'tab-panel' }), () => h('div'));
  const teams = Object.values(store.snapshot?.teams ?? {}).sort((a, b) => a.leader.localeCompare(b.leader));
  const mine = teams.find((t) => t.id === p.team);
  const lone = others().filter((o) => !o.team).map((o) => o.name).sort();
  renderOnChange(info, JSON.stringify([p.name, mine ? [mine, lone] : null, teams]),
    () => (mine ? myTeam(mine, p.name, teams) : teamList(teams, p.name)));
  const mode = mine ? (mine.leader === p.name ? 'leader' : 'member') : 'none';
  syncPlayerChoices();
  renderOnChange(forms, mode, FORMS[mode]);
}
