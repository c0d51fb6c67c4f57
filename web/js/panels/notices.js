// What other players did that concerns us, told as it arrives: an invitation to a
// team, a request to join ours, a trade opened with us, an offer or a confirmation in
// it. Each comes as a toast and as a count on its tab until the tab is opened.

import { store, subscribe } from '../state/store.js';
import { describeSoul } from '../state/catalogue.js';
import { soulPower } from '../draw/heroes.js';
import { toast } from '../ui/toast.js';
import { play } from '../ui/sound.js';
import { h } from '../ui/dom.js';

const unseen = { team: 0, trades: 0 };

const tabOf = (name) => document.querySelector(`[role=tab][data-tab=${name}]`);
const isOpen = (name) => tabOf(name)?.getAttribute('aria-selected') === 'true';

function paintBadge(name) {
  const tab = tabOf(name);
  if (!tab) return;
  let badge = tab.querySelector('.badge');
  if (!unseen[name]) { badge?.remove(); return; }
  if (!badge) {
    badge = h('span', { class: 'badge' });
    tab.append(badge);
  }
  badge.replaceChildren(String(unseen[name]), h('span', { class: 'sr-only' }, unseen[name] > 1 ? ' novidades' : ' novidade'));
}

function tell(name, text) {
  toast(text, 'notice');
  play('coin');
  if (isOpen(name)) return;
  unseen[name] += 1;
  paintBadge(name);
}

const soulText = (soul) => `${describeSoul(soul)} · poder ${Math.round(soulPower(soul, store.config))}`;

function compareTeams(prev, next, me, myTeam) {
  for (const t of Object.values(next)) {
    const before = prev[t.id];
    const was = new Set(before?.invites ?? []);
    if ((t.invites ?? []).includes(me) && !was.has(me) && t.id !== myTeam) {
      tell('team', `${t.leader} convidou você para a equipe: veja a aba Equipe.`);
    }
    if (t.id === myTeam && t.leader === me) {
      const asked = new Set(before?.requests ?? []);
      for (const n of t.requests ?? []) if (!asked.has(n)) tell('team', `${n} pediu para entrar na sua equipe.`);
    }
  }
}

function compareTrades(prev, next, me) {
  const before = new Map(prev.map((t) => [t.id, t]));
  for (const t of next) {
    const b = before.get(t.id);
    const partner = t.a === me ? t.b : t.a;
    if (!b) {
      const offered = t.a === me ? t.detail_b : t.detail_a;
      if (t.b === me) tell('trades', `${partner} abriu uma troca com você${offered ? ` e ofereceu ${soulText(offered)}` : ''}: veja a aba Trocas.`);
      continue;
    }
    const theirs = t.a === me ? ['offer_b', 'detail_b', 'accept_b'] : ['offer_a', 'detail_a', 'accept_a'];
    if (t[theirs[0]] && t[theirs[0]] !== b[theirs[0]]) {
      tell('trades', `${partner} ofereceu ${t[theirs[1]] ? soulText(t[theirs[1]]) : 'uma alma'}.`);
    } else if (t[theirs[2]] && !b[theirs[2]]) {
      tell('trades', `${partner} confirmou a troca.`);
    }
  }
}

export function mountNotices() {
  for (const name of Object.keys(unseen)) {
    tabOf(name)?.addEventListener('click', () => { unseen[name] = 0; paintBadge(name); });
  }
  subscribe((reason) => {
    if (reason === 'login') {
      for (const name of Object.keys(unseen)) { unseen[name] = 0; paintBadge(name); }
      return;
    }
    if (reason !== 'state' || !store.previous || !store.player) return;
    if (store.previous.player?.name !== store.player.name) return;
    compareTeams(store.previous.teams ?? {}, store.snapshot.teams ?? {}, store.player.name, store.player.team);
    compareTrades(store.previous.trades ?? [], store.snapshot.trades ?? [], store.player.name);
  });
}
