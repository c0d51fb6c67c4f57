// Why the server refused, told from what this client knows. The server's text stays
// as it came; this adds the one cause (of the several a text may stand for) that the
// state at hand points to, and what to do about it. Where the state cannot tell, the
// sentence names what it might be. Nothing here decides anything: the server did.

import { store, findEnemy, findOther, serverNow, isDowned } from '../state/store.js';
import { rules, kiOf, creatureKind } from '../state/rules.js';
import { CRYSTAL, distance, compass } from '../state/map.js';
import { movement } from '../input/movement.js';
import { closeIn, reachOf } from '../input/aim.js';
import { secondsLeft } from '../state/cooldowns.js';
import { formatDuration } from '../ui/time.js';

// A button as the player reaches it: its key beside it on a keyboard, its name alone on a touch screen.
const key = (label, k) => (document.body.classList.contains('touch') ? `“${label}”` : `${label} (${k})`);

const activeSoul = (p) => p?.test_soul ?? p?.souls?.find((s) => s.id === p.active) ?? null;
const wait = (s) => formatDuration(Math.max(1, s));

/** The other player an action names, as this client last saw it. */
const victimOf = (fields) => (fields?.target ? findOther(String(fields.target).toLowerCase()) : null);
const teamOf = (id) => store.snapshot?.teams?.[id] ?? null;
const myTeam = () => teamOf(store.player?.team);
const tradeOf = (fields) => store.snapshot?.trades?.find((t) => t.id === fields?.target) ?? null;

function protectedFight(p, fields) {
  const o = victimOf(fields);
  const who = o?.name ?? fields?.target ?? 'o alvo';
  if (p.medic) return 'Você está no modo Médico: médicos não atacam (desligue Médico).';
  if (!p.pvp) {
    return p.arena
      ? 'Seu PvP está desligado: entrar na arena desliga o PvP; ligue PvP para lutar.'
      : 'Seu PvP está desligado: ligue PvP (em Forma e modos) para lutar com jogadores.';
  }
  if (o && !o.pvp) return `${who} está com o PvP desligado: só se luta quando os dois ligam PvP.`;
  if (o?.medic) return `${who} está no modo Médico: médicos não podem ser atacados.`;
  if (p.team && o?.team === p.team) return `${who} é da sua equipe: membros da mesma equipe não se atacam.`;
  return `${who} está protegido depois de um nocaute (${wait(rules.spawn_protection)} ao voltar ao início).`;
}

function outOfRange(action, fields) {
  const me = movement.position();
  if (fields?.id) {
    const e = findEnemy(fields.id);
    const far = e && closeIn(e, reachOf(action), me);
    return far ?? 'A criatura se afastou: chegue mais perto.';
  }
  const o = victimOf(fields);
  if (!o) return null;
  const d = distance(o, me);
  return `${o.name} está a ${Math.round(d)} m ${compass(me, o)}; o alcance é ${reachOf(action)} m.`;
}

function noFarming(p) {
  if (!activeSoul(p)) return 'Equipe uma alma na aba Almas para lutar.';
  if (p.arena) return 'Na arena não há criaturas: saia da arena para caçar.';
  if (p.medic) return 'Médicos não atacam: desligue Médico.';
  return null;
}

function mining(p) {
  if (p.arena) return 'Na arena não se minera: saia da arena.';
  const me = movement.position();
  const d = distance(me, CRYSTAL);
  if (d > CRYSTAL.r) return `Os Cristais estão a ${Math.round(d)} m ${compass(me, CRYSTAL)}: minere dentro do círculo.`;
  const left = secondsLeft('mine', p);
  return left > 0 ? `Recarga da mineração: falta ${wait(left)}.` : null;
}

function coins(action, p, fields) {
  if (action === 'cube') return `Faltam ${500 - p.coins} moedas: derrote criaturas, use ${key('Treinar', 'T')} ou minere nos Cristais.`;
  if (action === 'fusion') {
    const ref = p.souls?.find((s) => s.id === fields?.ids?.[0]);
    const cost = ref ? store.config?.fusion_costs?.[ref.rarity] : undefined;
    if (cost !== undefined) return `Esta fusão custa ${cost} moedas; você tem ${p.coins}.`;
  }
  return null;
}

function invite(p, fields) {
  const team = myTeam();
  if (!team) return 'Crie uma equipe primeiro.';
  if (team.leader !== p.name) return `Só quem lidera convida: a líder é ${team.leader}.`;
  if (team.members.length >= 4) return 'A equipe está cheia (4 de 4).';
  const name = String(fields?.target ?? '').toLowerCase();
  const other = Object.values(store.snapshot?.teams ?? {}).find((t) => t.members.includes(name));
  if (other) return `${name} já está numa equipe (de ${other.leader}).`;
  return `Confira o nome: nenhum jogador “${name}” sem equipe.`;
}

function accept(p, fields) {
  const team = myTeam();
  const name = String(fields?.target ?? '').toLowerCase();
  if (!team) return 'Você não está numa equipe.';
  if (team.leader !== p.name) return `Só quem lidera aceita pedidos: a líder é ${team.leader}.`;
  if (team.members.length >= 4) return 'A equipe está cheia (4 de 4): aceite quando alguém sair.';
  if (!team.requests?.includes(name)) return `${name} não pediu para entrar.`;
  const other = Object.values(store.snapshot?.teams ?? {}).find((t) => t.members.includes(name));
  return other ? `${name} já entrou em outra equipe (de ${other.leader}).` : null;
}

function joinOrRequest(action, p, fields) {
  const team = teamOf(fields?.id);
  if (p.team) return 'Você já está numa equipe: saia dela primeiro.';
  if (!team) return 'Essa equipe não existe mais.';
  if (team.members.length >= 4) return 'A equipe está cheia (4 de 4).';
  if (action === 'team_join' && !team.invites?.includes(p.name)) return `Entrar pede convite de ${team.leader}: use Pedir para entrar.`;
  return null;
}

function tradeBusy(p, fields) {
  const mine = store.snapshot?.trades?.[0];
  if (mine) return `Você já tem uma troca aberta com ${mine.a === p.name ? mine.b : mine.a}: conclua ou cancele antes.`;
  return `${String(fields?.target ?? '').toLowerCase()} já tem uma troca aberta com outra pessoa.`;
}

function partner(p, fields) {
  const name = String(fields?.target ?? '').toLowerCase();
  if (name === p.name) return 'Não dá para trocar consigo mesmo.';
  return `${name} não está online agora (ou o nome não existe): trocas abrem só com quem está jogando.`;
}

function swapFailed(p, fields) {
  const t = tradeOf(fields);
  if (!t) return null;
  const mine = t.a === p.name ? t.offer_a : t.offer_b;
  if (mine === p.active || !p.souls?.some((s) => s.id === mine)) return 'A alma que você ofereceu foi equipada ou fundida: ofereça outra.';
  return 'A alma do outro lado foi equipada ou fundida: espere uma nova oferta.';
}

function rescue(p, fields) {
  if (!p.arena || !p.medic) return 'Só médicos na arena resgatam: ligue Médico.';
  const o = victimOf(fields);
  if (!o) return 'Escolha o jogador caído a resgatar.';
  if (!isDowned(o)) return `${o.name} não está caído.`;
  const reach = reachOf('rescue');
  const d = distance(o, movement.position());
  if (d > reach) return `${o.name} está a ${Math.round(d)} m: chegue a ${reach} m.`;
  const left = secondsLeft('rescue', p);
  return left > 0 ? `Recarga do resgate: falta ${wait(left)}.` : null;
}

const BY_TEXT = {
  'Combate protegido': (a, p, f) => protectedFight(p, f),
  'Alvo inválido': (a, p, f) => (victimOf(f) ? null : `${f?.target ?? 'O alvo'} não está mais por perto: saiu do jogo, ou um de vocês está na arena e o outro não.`),
  'Fora de alcance': (a, p, f) => outOfRange(a, f),
  'Alvo atrás de obstáculo': () => 'Há um bloco entre você e a criatura: dê a volta pelo corredor.',
  'Ki insuficiente': (a, p) => `Precisa de ${kiOf(a)} Ki (tem ${p.energy}): carregue com ${key('Ki', 'C')}.`,
  Recarga: () => `Entre dois ataques há uma pausa de ${String(rules.attack_pause_ms / 1000).replace('.', ',')} s.`,
  'Diferença de poder excessiva': (a, p, f) => `Sua alma é forte demais para ${victimOf(f)?.name ?? 'esse jogador'}: a luta só vale entre poderes próximos.`,
  'Jogador aguardando resgate': (a, p, f) => `${victimOf(f)?.name ?? 'O jogador'} está caído: só um médico pode resgatá-lo.`,
  'Especial em recarga': (a, p) => `Falta ${wait(secondsLeft('skill', p))} para o especial.`,
  'Ultimate em recarga': (a, p) => `Falta ${wait(secondsLeft('ultimate', p))} para o ultimate.`,
  'Farming indisponível': (a, p) => noFarming(p),
  'Criatura indisponível': () => 'A criatura já caiu ou saiu de vista: escolha outra.',
  'Mineração: vá à zona de cristais e aguarde a recarga': (a, p) => mining(p),
  'Moedas insuficientes': (a, p, f) => coins(a, p, f),
  'Gemas insuficientes': (a, p) => `Faltam ${20 - p.gems} gemas: minere nos Cristais ou derrote criaturas grandes.`,
  'Treino em recarga': (a, p) => `Falta ${wait(secondsLeft('train', p))} para treinar de novo.`,
  'Indisponível': (a, p) => (a === 'train' ? (p.medic ? 'Médicos não treinam: desligue Médico.' : 'Equipe uma alma para treinar.') : null),
  'Recarga de Ki indisponível': (a, p) => (p.medic ? 'Médicos não carregam Ki: desligue Médico.' : `Falta ${wait(secondsLeft('charge', p))} para carregar de novo.`),
  'Transformação indisponível': (a, p) => (p.medic ? 'Médicos não se transformam: desligue Médico.' : 'Equipe uma alma primeiro.'),
  'Nível ou Ki insuficiente': (a, p) => {
    const soul = activeSoul(p);
    const need = 5 * p.form + 5;
    if (p.form >= 10) return 'Você já está na forma máxima.';
    if (soul && soul.level < need) return `A forma ${p.form + 1} pede nível ${need} (a alma está no ${soul.level}): use ${key('Treinar', 'T')}.`;
    return `Cada forma custa ${kiOf('transform')} Ki (tem ${p.energy}): carregue com ${key('Ki', 'C')}.`;
  },
  'Fight Arena ainda fechada': () => 'A arena abre quando a administração a liga; o botão aparece aberto então.',
  'Apenas na arena': () => 'O modo Médico só existe dentro da arena.',
  'Descanso em recarga': (a, p) => (p.rest_at ? 'Você já está descansando.' : `Pode descansar de novo em ${wait(secondsLeft('rest', p))}.`),
  'Descanse pelo menos 30 minutos': (a, p) => (p.rest_at ? `Falta ${wait(secondsLeft('claim_rest', p))} de descanso.` : 'Comece um descanso primeiro.'),
  'Aguarde o resgate ou o respawn': (a, p) => `Você está caído: volta em ${wait(p.downed_until - serverNow())}, ou um médico pode resgatá-lo.`,
  'Já está em equipe': () => 'Saia da equipe atual para criar outra.',
  'Convite indisponível': (a, p, f) => invite(p, f),
  'Solicitação inválida': (a, p, f) => accept(p, f),
  'Convite necessário': (a, p, f) => joinOrRequest(a, p, f),
  'Equipe indisponível': (a, p, f) => joinOrRequest(a, p, f),
  'Sem equipe': () => 'Você não está numa equipe.',
  'Troca em andamento': (a, p, f) => tradeBusy(p, f),
  'Alvo indisponível': (a, p, f) => partner(p, f),
  'Oferta mudou; atualize': () => 'O outro lado mudou a oferta: veja a troca e confirme de novo.',
  'Ofertas incompletas': () => 'Os dois lados precisam oferecer uma alma antes de confirmar.',
  'Oferta indisponível': (a, p, f) => swapFailed(p, f),
  'Alma ausente ou equipada': () => 'A alma ativa não pode ser trocada: escolha outra, ou equipe outra antes.',
  'Troca inválida': () => 'Essa troca já terminou ou foi cancelada.',
  'Resgate indisponível': (a, p, f) => rescue(p, f),
  'Alma ausente': () => 'Essa alma não é mais sua (trocada ou fundida).',
  'Selecione almas compatíveis': () => 'Marque 2 almas iguais (mesmo herói, raridade e variante).',
  'Almas incompatíveis': () => 'Fundem-se só almas do mesmo herói, raridade e variante.',
  'Ultimate é o máximo': () => 'Essa alma já está na raridade mais alta.',
  'Alma inválida ou duplicada': () => 'Uma das almas marcadas não é mais sua: marque de novo.',
};

/** A sentence on why `action` was refused with `message`, or null when the text says it all. */
export function explainRefusal(action, fields, message) {
  const p = store.player;
  if (!p) return null;
  let why = BY_TEXT[message];
  if (!why && /^Necessárias \d almas$/.test(message)) why = () => 'Lendária sai de 3 almas iguais; as outras raridades, de 2.';
  try {
    return why?.(action, p, fields) ?? null;
  } catch {
    return null;
  }
}

/** The account form's refusals, told for a player who may not know what they mean. */
export function explainLogin(message, { code = '', name = '' } = {}) {
  const ban = /^Acesso bloqueado até (\S+)$/.exec(message);
  if (ban) {
    const at = new Date(ban[1]);
    if (!Number.isNaN(at.getTime())) return `A conta volta a entrar em ${localDateTime(at)} (seu horário).`;
  }
  if (message === 'Credenciais inválidas') {
    return code
      ? `O nome “${name.toLowerCase()}” já tem dono: para criar uma conta, escolha outro nome; se a conta é sua, confira a senha.`
      : 'Senha errada para esse nome. Nomes ficam em minúsculas.';
  }
  if (message === 'Convite inválido') return 'Esse nome é novo: criar conta pede o código de convite certo. Se você já tem conta, confira o nome.';
  if (message === 'Servidor lotado') return 'O servidor está cheio agora: tente de novo em alguns minutos.';
  if (message === 'Sessão expirada') return 'Entre de novo com seu nome e senha.';
  if (message === 'Acesso bloqueado') return 'A conta está bloqueada pela administração.';
  if (message === 'Proprietário já registrado') return 'O código do proprietário já foi usado: use o código de convite.';
  return null;
}

/** A date and time in the player's own time zone, written the Brazilian way. */
export function localDateTime(date) {
  return date.toLocaleString('pt-BR', { dateStyle: 'short', timeStyle: 'short' });
}

/** The creature or player that most likely dealt the last blow, from the last two pictures. */
export function blame(me) {
  const prev = store.previous ?? store.snapshot;
  const creature = (prev?.enemies ?? []).find((e) => e.casting && distance(e, me) <= (e.radius || 3) + 1.5);
  if (creature) return creatureKind(creature.kind).name;
  const p = store.player;
  const near = (prev?.others ?? []).filter((o) => o.pvp && !(p?.team && o.team === p.team) && distance(o, me) <= 13);
  near.sort((a, b) => distance(a, me) - distance(b, me));
  return near[0]?.name ?? null;
}
