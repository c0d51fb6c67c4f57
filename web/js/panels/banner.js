// The knock-out banner over the map: who most likely dealt the blow and what the
// knock-out cost; while downed in the arena it counts down to the return, after a
// knock-out elsewhere it counts the protection at the starting point.

import { store, serverNow, isDowned } from '../state/store.js';
import { setText } from '../ui/dom.js';
import { formatDuration } from '../ui/time.js';

const AFTER_MS = 6000;
let shownAt = 0;
let timer = 0;
let story = '';

const el = () => document.getElementById('knockout');

function update() {
  const p = store.player;
  const box = el();
  const downed = isDowned(p);
  if (!p || (!downed && performance.now() - shownAt > AFTER_MS)) {
    box.hidden = true;
    clearInterval(timer);
    timer = 0;
    return;
  }
  const t = serverNow();
  let text;
  if (downed) text = `Volta em ${formatDuration(p.downed_until - t)} · um médico pode resgatar você`;
  else if (p.spawn_until > t) text = `De volta ao início · protegido por ${formatDuration(p.spawn_until - t)}`;
  else text = 'De volta ao início';
  setText(box.querySelector('[data-ko-text]'), text);
  setText(box.querySelector('[data-ko-story]'), story);
  box.hidden = false;
}

/** `by`: who most likely dealt the blow (or null); `before`, `after`: the own view around it. */
export function showKnockout({ by = null, before = null, after = null } = {}) {
  const cost = [];
  if (before?.form > 0) cost.push(`a forma ${before.form}`);
  if (before && after && after.energy < before.energy) cost.push(`Ki ${before.energy} → ${after.energy}`);
  story = [by ? `Derrubado por ${by}.` : 'Derrubado.',
    cost.length ? `Perdeu ${cost.join(' e ')};` : '', after?.arena ? 'HP cheio de novo.' : 'HP cheio de novo, no início do mapa.'].filter(Boolean).join(' ');
  shownAt = performance.now();
  update();
  if (!timer) timer = setInterval(update, 250);
}

export function hideKnockout() {
  shownAt = 0;
  story = '';
  el().hidden = true;
}
