// What happened since the last picture, told to the player: damage and heal numbers
// from HP changes, hit flashes, kills with their loot, knock-outs, rescues, PvP kills
// and completed trades, with a sound for each.

import { store, subscribe, serverNow, enemyKey, playerKey } from '../state/store.js';
import { creatureKind } from '../state/rules.js';
import { float, flash } from '../draw/effects.js';
import { toast } from '../ui/toast.js';
import { play } from '../ui/sound.js';
import { showKnockout } from './banner.js';
import { blame } from './explain.js';
import { movement } from '../input/movement.js';
import { emit } from '../state/events.js';

const ATTACKS = new Set(['hit', 'skill', 'ultimate']);
// An attack of ours this recent explains a body that vanished or fell.
const CREDIT_MS = 3000;
const GAINS = [['coins', 'moedas'], ['gems', 'gemas'], ['fragments', 'fragmentos']];

// A creature comes back 12 s after a kill at the earliest: a kill told within this
// time is the same one, seen again in a reply and then in a snapshot.
const SAME_KILL_MS = 10000;

let lastAttack = null;
let self = null;
const killedAt = new Map();

function gainsText(before, after) {
  if (!before) return '';
  const parts = [];
  for (const [key, word] of GAINS) {
    const diff = (after[key] ?? 0) - (before[key] ?? 0);
    if (diff) parts.push(`${diff > 0 ? '+' : '−'}${Math.abs(diff)} ${word}`);
  }
  const souls = (after.souls?.length ?? 0) - (before.souls?.length ?? 0);
  if (souls) parts.push(`${souls > 0 ? '+' : '−'}${Math.abs(souls)} alma${Math.abs(souls) > 1 ? 's' : ''}`);
  return parts.join(' · ');
}

const recentlyAttacked = (fields) => lastAttack && performance.now() - lastAttack.at < CREDIT_MS
  && Object.entries(fields).every(([k, v]) => lastAttack.fields[k] === v);

const kindName = (e) => creatureKind(e.kind).name;

function creatureDown(e, loot = '') {
  const now = performance.now();
  if (now - (killedAt.get(e.id) ?? -Infinity) < SAME_KILL_MS) return;
  killedAt.set(e.id, now);
  float(enemyKey(e.id), e.x, e.z, loot ? `Derrotada! ${loot}` : 'Derrotada!', 'popup');
  toast(`${kindName(e)} derrotada${loot ? ` · ${loot}` : ''}`, 'ok');
  play('kill');
  emit('kill', e);
}

/** Tells the outcome of one of our own actions; `before` and `after` are our views. */
export function reportAction(action, fields, before, after) {
  const gains = gainsText(before, after);
  if (ATTACKS.has(action)) {
    lastAttack = { fields, at: performance.now() };
    play('hit');
    const target = fields.id && store.snapshot?.enemies?.find((e) => e.id === fields.id);
    // Coins from an attack on a creature are its loot: the blow killed it.
    if (target && gains) { creatureDown(target, gains); return; }
  }
  // Modes that switch others off say so, as the server does it without a word.
  if (action === 'arena' && before) {
    const off = [before.pvp && 'PvP', before.medic && 'Médico'].filter(Boolean).join(' e ');
    toast(after.arena
      ? `Você entrou na arena: todos lutam no nível 30 ou mais, sem criaturas. ${off ? `${off} desligado ao entrar; ` : ''}ligue PvP para lutar.`
      : `Você saiu da arena e voltou ao início.${off ? ` ${off} desligado.` : ''}`, 'info');
    return;
  }
  if (action === 'medic' && after.medic) {
    toast(`Modo Médico: você não ataca nem é atacado, e resgata caídos com Resgatar.${before?.pvp ? ' PvP desligado.' : ''}`, 'info');
    return;
  }
  if (action === 'rescue') {
    toast(`Resgate concluído${gains ? ` · ${gains}` : ''}`, 'ok');
    play('heal');
    return;
  }
  if (gains) {
    toast(gains, 'ok');
    play('coin');
  }
}

function compareCreatures(prev, next) {
  const now = new Map(next.map((e) => [e.id, e]));
  for (const b of prev) {
    const e = now.get(b.id);
    if (!e) {
      // Gone from sight: a kill when we were fighting it.
      if (recentlyAttacked({ id: b.id })) {
        float(enemyKey(b.id), b.x, b.z, `-${b.hp}`, 'damage');
        creatureDown(b);
      }
      continue;
    }
    if (e.hp < b.hp) { float(enemyKey(e.id), e.x, e.z, `-${b.hp - e.hp}`, 'damage'); flash(enemyKey(e.id)); }
    if (e.hp > b.hp) float(enemyKey(e.id), e.x, e.z, `+${e.hp - b.hp}`, 'heal');
  }
}

function comparePlayers(prev, next) {
  const before = new Map(prev.map((o) => [o.name, o]));
  const t = serverNow();
  for (const o of next) {
    const b = before.get(o.name);
    if (!b) continue;
    // A player's HP goes up only when it falls (back to 100), in the arena or out of it.
    const fell = (o.downed_until > t && !(b.downed_until > t)) || o.hp > b.hp;
    if (fell) {
      if (recentlyAttacked({ target: o.name })) {
        toast(`Você derrotou ${o.name}!`, 'ok');
        play('kill');
      }
      continue;
    }
    if (o.hp < b.hp) { float(playerKey(o.name), o.x, o.z, `-${b.hp - o.hp}`, 'damage'); flash(playerKey(o.name)); }
  }
}

/** A trade that left the list while our souls changed was completed, not cancelled. */
function compareTrades(prev, next, before, player) {
  const open = new Set(next.map((t) => t.id));
  const souls = (p) => (p?.souls ?? []).map((s) => s.id).sort().join();
  for (const t of prev) {
    if (open.has(t.id)) continue;
    if (souls(before) !== souls(player)) {
      toast(`Troca concluída com ${t.a === player.name ? t.b : t.a}`, 'ok');
      play('coin');
    }
  }
}

/** Changes to our own view, whichever reply brought it. */
function compareSelf(before, after) {
  if (!before || before.name !== after.name) return;
  const pos = movement.position();
  if (after.deaths > before.deaths) {
    showKnockout({ by: blame({ x: before.x, z: before.z }), before, after });
    play('knockout');
    return;
  }
  // A rescue stands the player up at (135, 125); the end of the downed time at the spawn point.
  if (before.downed_until && !after.downed_until && after.x === 135 && after.z === 125) {
    toast('Você foi resgatado!', 'ok');
    float('self', pos.x, pos.z, 'Resgatado!', 'heal');
    play('heal');
  }
  if (after.hp < before.hp) {
    // Taken, not dealt: said in the text ("HP") and the shape of the box, not by colour alone.
    float('self', pos.x, pos.z, `−${before.hp - after.hp} HP`, 'hurt');
    flash('self');
    play('hurt');
  }
}

subscribe((reason) => {
  if (reason === 'login') { self = store.player; lastAttack = null; killedAt.clear(); return; }
  if (reason === 'state' && store.previous) {
    compareCreatures(store.previous.enemies ?? [], store.snapshot.enemies ?? []);
    comparePlayers(store.previous.others ?? [], store.snapshot.others ?? []);
    compareTrades(store.previous.trades ?? [], store.snapshot.trades ?? [], store.previous.player, store.player);
  }
  if (reason === 'state' || reason === 'player') {
    compareSelf(self, store.player);
    self = store.player;
  }
});
