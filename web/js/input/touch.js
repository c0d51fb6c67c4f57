// Touch screens: a virtual stick for walking and buttons for the attacks and the
// target. They appear on a coarse pointer or at the first touch.

import { movement } from './movement.js';
import { GROUPS, holdAttack, run } from './commands.js';
import { targetNearest } from './targeting.js';

const item = (action) => GROUPS.flatMap(([, items]) => items).find((i) => i.action === action);

function mountStick(base) {
  const knob = base.firstElementChild;
  let pointer = null;
  const move = (ev) => {
    const box = base.getBoundingClientRect();
    const radius = box.width / 2;
    let dx = (ev.clientX - (box.left + radius)) / radius;
    let dz = (ev.clientY - (box.top + radius)) / radius;
    const len = Math.hypot(dx, dz);
    if (len > 1) { dx /= len; dz /= len; }
    knob.style.transform = `translate(${dx * radius * 0.6}px, ${dz * radius * 0.6}px)`;
    movement.setStick({ dx, dz });
  };
  const end = (ev) => {
    if (ev.pointerId !== pointer) return;
    pointer = null;
    knob.style.transform = '';
    movement.setStick(null);
  };
  base.addEventListener('pointerdown', (ev) => {
    pointer = ev.pointerId;
    base.setPointerCapture(ev.pointerId);
    ev.preventDefault();
    move(ev);
  });
  base.addEventListener('pointermove', (ev) => { if (ev.pointerId === pointer) move(ev); });
  base.addEventListener('pointerup', end);
  base.addEventListener('pointercancel', end);
}

function mountButtons(root) {
  for (const button of root.querySelectorAll('[data-touch]')) {
    const what = button.dataset.touch;
    if (what === 'hit') {
      const release = () => holdAttack('touch', false);
      button.addEventListener('pointerdown', (ev) => { ev.preventDefault(); holdAttack('touch', true); });
      button.addEventListener('pointerup', release);
      button.addEventListener('pointercancel', release);
      button.addEventListener('pointerleave', release);
    } else if (what === 'target') {
      button.addEventListener('click', targetNearest);
    } else {
      button.addEventListener('click', () => run(item(what)));
    }
  }
}

export function mountTouch(root) {
  mountStick(root.querySelector('.stick'));
  mountButtons(root);
  const show = () => document.body.classList.add('touch');
  if (window.matchMedia('(pointer: coarse)').matches) show();
  window.addEventListener('touchstart', show, { once: true, passive: true });
}
