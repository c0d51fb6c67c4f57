// The first minutes: a short guide over the map that points to the nearest creatures
// and walks a new player through the first kill, the first draw and comparing the drawn
// soul with the worn one, then gets out of the way. What was done (or that the guide was
// skipped) is remembered by the browser, so it shows once.

import { store, subscribe, enemies } from '../state/store.js';
import { creatureKind } from '../state/rules.js';
import { distance, compass, DEFAULT_AREAS, BOSS_AREA } from '../state/map.js';
import { movement } from '../input/movement.js';
import { on } from '../state/events.js';
import { h, setText, setAttr } from '../ui/dom.js';
import { goals } from './goals.js';

const KEY = 'vrd.guide';
const NEAR = 9;
const DONE_SHOWN_MS = 8000;

const touch = () => document.body.classList.contains('touch');

function nearestEnemy(me) {
  let best = null;
  for (const e of enemies()) if (!best || distance(e, me) < distance(best, me)) best = e;
  return best;
}

/** With no creature in sight, the nearest farm area other than the boss's. */
function nearestArea(me) {
  const areas = (store.snapshot?.areas ?? DEFAULT_AREAS).filter((_, i) => i !== BOSS_AREA);
  return areas.reduce((a, b) => (distance(b, me) < distance(a, me) ? b : a));
}

const kindName = (e) => creatureKind(e.kind).name;

const STEPS = [
  {
    id: 'find',
    title: 'Ache as criaturas',
    text(me) {
      const e = nearestEnemy(me);
      const walk = touch() ? 'Ande com o controle à esquerda.' : 'Ande com WASD ou as setas.';
      if (!e) return `Nenhuma criatura à vista: siga a seta até ${nearestArea(me).name}. ${walk}`;
      return `${kindName(e)} a ${Math.round(distance(e, me))} m ${compass(me, e)}: siga a seta amarela. ${walk}`;
    },
    done: (me) => { const e = nearestEnemy(me); return !!e && distance(e, me) <= NEAR; },
  },
  {
    id: 'target',
    title: 'Escolha o alvo',
    text: () => (touch()
      ? 'Toque na criatura, ou em Alvo para a mais próxima. Golpe sem alvo já pega a mais próxima ao alcance.'
      : 'Clique na criatura, ou tecle R para a mais próxima. O golpe (1) sem alvo já pega a mais próxima ao alcance.'),
    done: () => store.selection?.type === 'enemy',
  },
  {
    id: 'kill',
    title: 'A primeira vitória',
    text: () => `${touch() ? 'Segure Golpe' : 'Segure 1 (ou espaço)'} até derrotá-la: cada vitória paga moedas. `
      + 'Se um anel vermelho se abrir sob ela, saia dele antes que encha.',
  },
  {
    id: 'draw',
    title: 'Tire uma alma',
    text: () => {
      const coins = store.player?.coins ?? 0;
      const press = touch() ? 'toque em' : 'clique em';
      return coins >= 500
        ? `Você tem ${coins} moedas: ${press} "Cubo · 500 moedas" e veja que herói sai.`
        : `Junte 500 moedas (tem ${coins}) derrotando criaturas, depois ${press} "Cubo · 500 moedas".`;
    },
  },
  {
    id: 'look',
    title: 'Compare a alma nova',
    text: () => `A revelação põe a alma nova ao lado da sua: equipe só se for mais forte. ${touch() ? 'Toque em' : 'Clique em'} Guardar ou Fechar quando tiver visto.`,
  },
];

let state = load();
let finishedAt = 0;
let refs = null;
let goalShown = 0;
let said = '';

function load() {
  try {
    const saved = JSON.parse(localStorage.getItem(KEY) ?? '{}');
    return { done: new Set(saved.done ?? []), closed: !!saved.closed };
  } catch {
    return { done: new Set(), closed: false };
  }
}

function save() {
  try {
    localStorage.setItem(KEY, JSON.stringify({ done: [...state.done], closed: state.closed }));
  } catch { /* a browser without storage shows the guide again next time */ }
}

function mark(id) {
  if (state.closed || state.done.has(id)) return;
  state.done.add(id);
  if (STEPS.every((s) => state.done.has(s.id))) {
    state.closed = true;
    finishedAt = performance.now();
  }
  save();
  render();
}

const current = () => STEPS.find((s) => !state.done.has(s.id)) ?? null;

/** Where the map's guide arrow points, or null: the creature to walk to while one is sought. */
export function guidePointer(me) {
  if (state.closed || !store.player || store.player.arena) return null;
  const step = current();
  if (!step || (step.id !== 'find' && step.id !== 'target')) return null;
  const e = nearestEnemy(me);
  if (e) return { x: e.x, z: e.z, r: 2, label: `${kindName(e)} · ${Math.round(distance(e, me))} m` };
  const area = nearestArea(me);
  return { x: area.x, z: area.z, r: 6, label: area.name };
}

function mount(el) {
  refs = {
    count: h('span', { class: 'guide-count', 'aria-hidden': 'true' }),
    title: h('strong', { class: 'guide-title' }),
    text: h('p', { class: 'guide-text' }),
    skip: h('button', { type: 'button', class: 'ghost small', id: 'guide-skip' }, 'Pular guia'),
    // Screen readers hear a step when it begins, not every metre walked.
    say: h('p', { class: 'sr-only', role: 'status', id: 'guide-say' }),
  };
  refs.skip.addEventListener('click', () => {
    if (el.dataset.step === 'goal') { goalShown += 1; render(); return; }
    state.closed = true;
    finishedAt = 0;
    save();
    render();
  });
  el.replaceChildren(h('div', { class: 'guide-head' }, refs.count, refs.title, refs.skip), refs.text, refs.say);
}

function announce(key, text) {
  if (said === key) return;
  said = key;
  setText(refs.say, text);
}

/** After the guide: the goal within reach, one at a time ("Outro" shows the next). */
function renderGoal(el) {
  const list = goals();
  if (!list.length) { el.hidden = true; return; }
  const goal = list[goalShown % list.length];
  el.hidden = false;
  setAttr(el, 'data-step', 'goal');
  setAttr(el, 'data-goal', goal.id);
  setText(refs.count, '★');
  setText(refs.title, 'Próximo objetivo');
  setText(refs.text, goal.text);
  setText(refs.skip, 'Outro');
  setAttr(refs.skip, 'aria-label', 'Outro objetivo');
  announce(`goal:${goal.id}`, `Próximo objetivo: ${goal.text}`);
}

function render() {
  const el = document.getElementById('guide');
  if (!el) return;
  if (!refs) mount(el);
  const inGame = !!store.player && !document.getElementById('game').hidden && !store.player.arena;
  const finishing = state.closed && finishedAt && performance.now() - finishedAt < DONE_SHOWN_MS;
  if (!inGame) {
    if (!el.hidden) el.hidden = true;
    return;
  }
  if (state.closed && !finishing) { renderGoal(el); return; }
  el.hidden = false;
  setAttr(refs.skip, 'aria-label', null);
  setAttr(el, 'data-goal', null);
  if (finishing) {
    setAttr(el, 'data-step', 'done');
    setText(refs.count, '✓');
    setText(refs.title, 'Tudo pronto!');
    setText(refs.text, `Agora, um objetivo por vez aparece aqui. ${touch() ? 'O botão ?' : '"?"'} mostra os controles e as regras que surpreendem.`);
    setText(refs.skip, 'Fechar');
    announce('done', 'Primeiros passos concluídos.');
    return;
  }
  const me = movement.position();
  const step = current();
  // Walking up to a creature counts once, however the player got there.
  if (step.done?.(me)) { mark(step.id); return; }
  setAttr(el, 'data-step', step.id);
  setText(refs.count, `${STEPS.indexOf(step) + 1}/${STEPS.length}`);
  setText(refs.title, step.title);
  setText(refs.text, step.text(me));
  setText(refs.skip, 'Pular guia');
  announce(step.id, `Passo ${STEPS.indexOf(step) + 1} de ${STEPS.length}: ${step.title}. ${step.text(me)}`);
}

/** Shows the guide again from its first step (the help offers it). */
export function restartGuide() {
  state = { done: new Set(), closed: false };
  finishedAt = 0;
  save();
  render();
}

export function mountGuide() {
  subscribe(render);
  setInterval(render, 500);
  on('kill', () => { mark('find'); mark('target'); mark('kill'); });
  on('action', ({ action, before, after }) => {
    if ((action === 'cube' || action === 'gem_cube') && after.souls.length > before.souls.length) mark('draw');
    if (action === 'equip' || action === 'fusion') mark('look');
  });
  // Having seen the drawn soul beside the worn one is the step, whatever the choice.
  on('reveal-closed', () => { if (state.done.has('draw')) mark('look'); });
}
