// Building the page: an element builder that puts text in as text, the status lines,
// and times shown in the browser's zone with the zone named.

export const $ = (id) => document.getElementById(id);

export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
    else if (k === 'class') node.className = v;
    else if (k === 'dataset') Object.assign(node.dataset, v);
    else if (k in node && typeof v !== 'string') node[k] = v;
    else node.setAttribute(k, v);
  }
  for (const c of children.flat()) if (c !== null && c !== undefined && c !== false) node.append(c instanceof Node ? c : String(c));
  return node;
}

// ---- time, shown in the browser's zone with the zone named ----------------------------

export const zone = (() => {
  const off = -new Date().getTimezoneOffset();
  const abs = Math.abs(off);
  const name = Intl.DateTimeFormat().resolvedOptions().timeZone ?? '';
  const utc = `UTC${off < 0 ? '−' : '+'}${String(Math.floor(abs / 60)).padStart(2, '0')}:${String(abs % 60).padStart(2, '0')}`;
  return name && name !== 'UTC' ? `${utc}, ${name}` : utc;
})();
for (const node of document.querySelectorAll('.zone')) node.textContent = zone;

export const stamp = (ms) => new Date(ms).toLocaleString('pt-BR');
export const clock = (ms) => new Date(ms).toLocaleTimeString('pt-BR');

export function ago(ms) {
  const s = Math.max(0, Math.round((Date.now() - ms) / 1000));
  if (s < 60) return `há ${s} s`;
  if (s < 3600) return `há ${Math.floor(s / 60)} min`;
  return stamp(ms);
}

export function say(text, kind, where = 'message') {
  $(where).textContent = text;
  $(where).className = `message ${kind}${where === 'message' ? ' small' : ''}`;
}
