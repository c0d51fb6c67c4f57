// Keyboard shortcuts must not fire while the player types into a form field.

export function isTyping(ev) {
  const el = ev.target;
  return el instanceof HTMLElement && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName));
}

/** Runs `fn` for plain presses of `code` (no modifier, not typing, game visible). */
export function onKey(code, fn) {
  window.addEventListener('keydown', (ev) => {
    if (ev.code !== code || ev.repeat || ev.ctrlKey || ev.metaKey || ev.altKey || isTyping(ev)) return;
    if (document.getElementById('game').hidden) return;
    ev.preventDefault();
    fn();
  });
}
