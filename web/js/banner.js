// The knock-out banner over the map: while downed in the arena it counts down to the
// respawn; after a knock-out elsewhere it says so and counts the spawn protection.

import { store, serverNow, isDowned } from './store.js';
import { setText } from './dom.js';
import { formatDuration } from './time.js';

const AFTER_MS = 4000;
let shownAt = 0;
let timer = 0;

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
  if (downed) text = `Respawn em ${formatDuration(p.downed_until - t)} · um médico pode resgatar você`;
  else if (p.spawn_until > t) text = `De volta ao início · protegido por ${formatDuration(p.spawn_until - t)}`;
  else text = 'De volta ao início';
  setText(box.querySelector('[data-ko-text]'), text);
  box.hidden = false;
}

export function showKnockout() {
  shownAt = performance.now();
  update();
  if (!timer) timer = setInterval(update, 250);
}

export function hideKnockout() {
  shownAt = 0;
  el().hidden = true;
}
