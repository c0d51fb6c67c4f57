// What to aim for once the guide is behind the player: the nearest goal that the
// player's own state allows (a fusion, the coins for the next cube, the next rarity,
// the boss's area), and what the personal actions paid the last time they were used,
// which the server's rule sheet does not list. Nothing here is a rule: the goals
// read the player's view, the configuration and the server's numbers.

import { store } from '../state/store.js';
import { rules, cooldownOf } from '../state/rules.js';
import { rarityName } from '../state/catalogue.js';
import { distance, compass, DEFAULT_AREAS, BOSS_AREA } from '../state/map.js';
import { movement } from '../input/movement.js';
import { on } from '../state/events.js';
import { formatDuration } from '../ui/time.js';

const PAY_KEY = 'vrd.payouts';
const PAID = { train: 'Treino', mine: 'Mineração', claim_rest: 'Descanso' };
const CUBE_PRICE = 500;

let payouts = loadPayouts();

function loadPayouts() {
  try { return JSON.parse(localStorage.getItem(PAY_KEY) ?? '{}') ?? {}; } catch { return {}; }
}

/** What an action paid the last time, in words ("+100 moedas e +1 nível"), or ''. */
export function lastPaid(action) {
  const p = payouts[action];
  if (!p) return '';
  const parts = [];
  if (p.coins) parts.push(`+${p.coins} moedas`);
  if (p.gems) parts.push(`+${p.gems} gemas`);
  if (p.level) parts.push(`+${p.level} nível`);
  return parts.join(' e ');
}

const worn = (p) => p?.souls?.find((s) => s.id === p.active) ?? null;
const sameKind = (a, b) => a.hero === b.hero && a.rarity === b.rarity && a.variant === b.variant;

/** The first group of identical souls that a fusion takes, with what it needs; null when none. */
export function possibleFusion(p) {
  const souls = p?.souls ?? [];
  let best = null;
  for (const s of souls) {
    if (s.rarity >= 5) continue;
    const twins = souls.filter((o) => sameKind(o, s));
    const need = s.rarity === 4 ? 3 : 2;
    if (twins.length < need) continue;
    if (!best || s.rarity > best.soul.rarity) best = { soul: s, need, cost: store.config?.fusion_costs?.[s.rarity] };
  }
  return best;
}

function bossGoal(me) {
  const area = (store.snapshot?.areas ?? DEFAULT_AREAS)[BOSS_AREA];
  const boss = rules.creatures.find((c) => c.boss);
  const who = boss ? `${boss.name} (${boss.health} HP) e seus guardas` : 'o chefe e seus guardas';
  return `${area.name} (o quadrado vermelho do minimapa, a ${Math.round(distance(area, me))} m ${compass(me, area)}) guarda ${who}: `
    + 'vá em equipe; o chefe sempre deixa uma alma Rara ou melhor.';
}

/** The goals within reach now, most pressing first: [{ id, text }]. */
export function goals() {
  const p = store.player;
  if (!p) return [];
  const me = movement.position();
  const list = [];
  const soul = worn(p);
  if (!soul) list.push({ id: 'equip', text: 'Equipe uma alma na aba Almas: sem ela você não luta.' });
  const fusion = possibleFusion(p);
  if (fusion) {
    const { soul: s, need, cost } = fusion;
    const price = cost === undefined ? '' : p.coins >= cost ? ` por ${cost} moedas (você tem)` : ` por ${cost} moedas (faltam ${cost - p.coins})`;
    list.push({ id: 'fusion', text: `Funda ${need} × ${s.hero} ${rarityName(s.rarity)} em ${rarityName(s.rarity + 1)}${price}: marque-as na aba Almas.` });
  }
  if (p.coins >= CUBE_PRICE) list.push({ id: 'cube', text: `Você tem ${p.coins} moedas: tire uma alma no Cubo (${CUBE_PRICE}).` });
  else list.push({ id: 'coins', text: `Faltam ${CUBE_PRICE - p.coins} moedas para o próximo cubo: derrote criaturas, treine (a cada ${formatDuration(cooldownOf('train'))}) ou minere nos Cristais.` });
  if (soul && soul.rarity < 5 && !fusion) {
    list.push({ id: 'rarity', text: `Sua alma é ${rarityName(soul.rarity)}: a ${rarityName(soul.rarity + 1)} vem de fundir ${soul.rarity === 4 ? 3 : 2} iguais a ela (cubos e criaturas dão almas).` });
  }
  list.push({ id: 'boss', text: bossGoal(me) });
  return list;
}

export function mountGoals() {
  on('action', ({ action, before, after }) => {
    if (!PAID[action] || !before) return;
    const lv = (v) => v?.souls?.find((s) => s.id === v.active)?.level ?? 0;
    payouts = {
      ...payouts,
      [action]: { coins: after.coins - before.coins, gems: after.gems - before.gems, level: Math.max(0, lv(after) - lv(before)) },
    };
    try { localStorage.setItem(PAY_KEY, JSON.stringify(payouts)); } catch { /* shown again once paid again */ }
  });
}
