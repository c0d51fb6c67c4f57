// A tiny element builder: text always goes in as text, never as markup.

export function h(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith('on')) el.addEventListener(key.slice(2), value);
    else if (key === 'class') el.className = value;
    else if (key === 'dataset') Object.assign(el.dataset, value);
    else if (key in el && typeof value !== 'string') el[key] = value;
    else el.setAttribute(key, value === true ? '' : value);
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    el.append(child instanceof Node ? child : String(child));
  }
  return el;
}

/** Replaces the content of `el` only when `key` changed, so inputs keep focus and values. */
const renderedKeys = new WeakMap();

export function renderOnChange(el, key, build) {
  if (renderedKeys.get(el) === key) return false;
  renderedKeys.set(el, key);
  el.replaceChildren(...[build()].flat());
  return true;
}

export const shortId = (id) => (id ? `${id.slice(0, 6)}…` : '');

/**
 * Keeps one element per key in `container`, in the order of `items`. A row whose
 * content changed is patched in place, so a click that is under way still lands.
 */
export function syncList(container, items, keyOf, render) {
  const existing = new Map([...container.children].map((el) => [el.dataset.key, el]));
  let previous = null;
  for (const item of items) {
    const key = String(keyOf(item));
    const fresh = render(item);
    fresh.dataset.key = key;
    let row = existing.get(key);
    existing.delete(key);
    if (!row || row.tagName !== fresh.tagName) {
      row = fresh;
    } else if (row.outerHTML !== fresh.outerHTML) {
      for (const attr of [...row.attributes]) if (!fresh.hasAttribute(attr.name)) row.removeAttribute(attr.name);
      for (const attr of [...fresh.attributes]) row.setAttribute(attr.name, attr.value);
      row.replaceChildren(...fresh.childNodes);
    }
    const wanted = previous ? previous.nextSibling : container.firstChild;
    if (row !== wanted) container.insertBefore(row, wanted);
    previous = row;
  }
  for (const el of existing.values()) el.remove();
}
