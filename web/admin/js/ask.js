// Asking before acting: a modal question whose buttons say what each answer does.

import { el, $ } from './dom.js';

// ---- asking before acting -------------------------------------------------------------

/**
 * A modal question. buttons: [{ value, text, kind }]; resolves with the value of the
 * button pressed, or null for Escape. The body may hold inputs the caller reads.
 */
export function ask(title, body, buttons) {
  const dialog = $('ask');
  $('ask-title').textContent = title;
  $('ask-body').replaceChildren(...[body].flat().map((b) => (typeof b === 'string' ? el('p', {}, b) : b)));
  $('ask-buttons').replaceChildren(...buttons.map((b) => el('button', { value: b.value, class: b.kind ?? '' }, b.text)));
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue || null), { once: true });
    dialog.returnValue = '';
    dialog.showModal();
    // Enter on the first focus never confirms a destructive change.
    dialog.querySelector('.buttons button').focus();
  });
}

export const confirmButtons = (yes) => [{ value: 'no', text: 'Cancelar' }, { value: 'yes', text: yes, kind: 'danger' }];
