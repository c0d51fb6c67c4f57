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

/** Sets an element's text only when it differs, so that a steady value costs no DOM work. */
export function setText(el, text) {
  const value = String(text);
  if (el.textContent !== value) el.textContent = value;
}

/** Sets one attribute only when it differs (null removes it). */
export function setAttr(el, name, value) {
  if (value === null || value === undefined || value === false) {
    if (el.hasAttribute(name)) el.removeAttribute(name);
  } else if (el.getAttribute(name) !== String(value)) {
    el.setAttribute(name, value);
  }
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
 * Makes `el` look like `fresh` (same tag) with as few changes as it takes: equal
 * children are kept, text is rewritten in place. Listeners of `el` stay; a child
 * whose tag changed is taken from `fresh` with its own.
 */
function morph(el, fresh) {
  for (const attr of [...el.attributes]) if (!fresh.hasAttribute(attr.name)) el.removeAttribute(attr.name);
  for (const attr of [...fresh.attributes]) setAttr(el, attr.name, attr.value);
  const want = [...fresh.childNodes];
  want.forEach((node, i) => {
    const have = el.childNodes[i];
    if (!have) el.append(node);
    else if (have.nodeType === Node.TEXT_NODE && node.nodeType === Node.TEXT_NODE) {
      if (have.data !== node.data) have.data = node.data;
    } else if (have.nodeType === Node.ELEMENT_NODE && node.nodeType === Node.ELEMENT_NODE && have.tagName === node.tagName) {
      if (have.outerHTML !== node.outerHTML) morph(have, node);
    } else {
      have.replaceWith(node);
    }
  });
  while (el.childNodes.length > want.length) el.lastChild.remove();
}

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
      morph(row, fresh);
    }
    const wanted = previous ? previous.nextSibling : container.firstChild;
    if (row !== wanted) container.insertBefore(row, wanted);
    previous = row;
  }
  for (const el of existing.values()) el.remove();
}
