// The configuration as the panel edits it: a flat map of fields ("news", "fusion_costs.2",
// "powers.Goku"), so that a save can apply only what this operator changed on top of what
// the server holds now. The admin API replaces the whole configuration on every save; this
// three-way merge is what keeps two operators (or two tabs) from undoing each other.
import { limits } from './limits.js';

const SCALARS = [
  { key: 'version', label: 'Versão', kind: 'text' },
  { key: 'min_protocol', label: 'Protocolo mínimo', kind: 'int' },
  { key: 'arena', label: 'Arena aberta', kind: 'bool' },
  { key: 'public', label: 'Registro aberto', kind: 'bool' },
  { key: 'news', label: 'Notícias', kind: 'text' },
  { key: 'manifest', label: 'Manifesto', kind: 'text' },
];
const EMPTY = { text: '', int: 0, bool: false };

function flatten(config) {
  const c = config ?? {};
  const out = new Map();
  for (const f of SCALARS) out.set(f.key, c[f.key] ?? EMPTY[f.kind]);
  (c.fusion_costs ?? []).forEach((v, i) => out.set(`fusion_costs.${i}`, v));
  for (const [hero, power] of Object.entries(c.powers ?? {})) out.set(`powers.${hero}`, power);
  return out;
}

function unflatten(fields) {
  const c = {};
  for (const f of SCALARS) c[f.key] = fields.get(f.key) ?? EMPTY[f.kind];
  const costs = [];
  const powers = {};
  for (const [key, value] of fields) {
    if (key.startsWith('fusion_costs.')) costs[Number(key.slice(13))] = value;
    else if (key.startsWith('powers.')) powers[key.slice(7)] = value;
  }
  // Key order of the record, so that what is sent reads like what the server writes.
  return {
    version: c.version, min_protocol: c.min_protocol, arena: c.arena, public: c.public, news: c.news,
    powers: Object.fromEntries(Object.entries(powers).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))),
    fusion_costs: costs.filter((v) => v !== undefined), manifest: c.manifest,
  };
}

const same = (a, b) => a === b;

/** What changed between two flat configurations, in a stable order. */
function diff(before, after) {
  const keys = [...new Set([...before.keys(), ...after.keys()])].sort(order);
  return keys.filter((k) => !same(before.get(k), after.get(k))).map((k) => ({ key: k, from: before.get(k), to: after.get(k) }));
}

function order(a, b) {
  const rank = (k) => {
    const i = SCALARS.findIndex((f) => f.key === k);
    if (i >= 0) return [0, i, ''];
    if (k.startsWith('fusion_costs.')) return [1, Number(k.slice(13)), ''];
    return [2, 0, k];
  };
  const [x, y] = [rank(a), rank(b)];
  return x[0] - y[0] || x[1] - y[1] || (x[2] < y[2] ? -1 : x[2] > y[2] ? 1 : 0);
}

/**
 * loaded: what the form started from; edited: the form now; current: the server now.
 * Fields this operator did not touch take the current value; fields only this operator
 * changed take the edit; fields both sides changed differently come back as conflicts.
 */
function merge(loaded, edited, current) {
  const result = new Map(current);
  const conflicts = [];
  const keys = [...new Set([...loaded.keys(), ...edited.keys(), ...current.keys()])].sort(order);
  for (const k of keys) {
    const [l, e, c] = [loaded.get(k), edited.get(k), current.get(k)];
    if (same(e, l)) continue;
    if (same(c, l) || same(c, e)) put(result, k, e);
    else conflicts.push({ key: k, loaded: l, mine: e, theirs: c });
  }
  return { result, conflicts };
}

function put(fields, key, value) {
  if (value === undefined) fields.delete(key);
  else fields.set(key, value);
}

function label(key) {
  const f = SCALARS.find((s) => s.key === key);
  if (f) return f.label;
  if (key.startsWith('fusion_costs.')) return `Custo de fusão R${key.slice(13)}`;
  return `Poder de ${key.slice(7)}`;
}

const number = (n) => n.toLocaleString('pt-BR');

function show(key, value) {
  if (value === undefined) return key.startsWith('powers.') ? '(sem o herói)' : '(vazio)';
  if (typeof value === 'boolean') return value ? 'sim' : 'não';
  if (typeof value === 'number') return number(value);
  const text = String(value);
  return text.length > 80 ? `“${text.slice(0, 77)}…” (${number(text.length)} caracteres)` : `“${text}”`;
}

/** The first problem the server would refuse, as {message, key}, or null. */
function check(config) {
  if (config.min_protocol !== 1) return { key: 'min_protocol', message: 'Config inválida: o protocolo mínimo deve ser 1' };
  if (config.fusion_costs.length !== limits.fusion_costs) return { key: 'fusion_costs.0', message: `Config inválida: são ${limits.fusion_costs} custos de fusão, de R0 a R4` };
  if (Object.keys(config.powers).length === 0) return { key: 'powers', message: 'Config inválida: mantenha ao menos um herói em Poderes' };
  for (const [i, cost] of config.fusion_costs.entries()) {
    if (!Number.isSafeInteger(cost) || cost < 0 || cost > limits.max_fusion_cost) {
      return { key: `fusion_costs.${i}`, message: `Preço inválido: custo de fusão R${i} deve ser um número inteiro de 0 a ${number(limits.max_fusion_cost)}` };
    }
  }
  for (const [hero, power] of Object.entries(config.powers)) {
    if (!Number.isSafeInteger(power) || power < limits.min_power || power > limits.max_power) {
      return { key: `powers.${hero}`, message: `Poder inválido: ${hero} deve ter um número inteiro de ${limits.min_power} a ${number(limits.max_power)}` };
    }
  }
  const size = new TextEncoder().encode(JSON.stringify({ action: 'config', config })).length;
  if (size > limits.body_limit) {
    const longest = ['news', 'manifest', 'version'].sort((a, b) => config[b].length - config[a].length)[0];
    return {
      key: longest,
      message: `Texto longo demais: ${label(longest)} tem ${number(config[longest].length)} caracteres; a configuração inteira deve caber em ${number(limits.body_limit)} bytes (sobram ${number(size - limits.body_limit)})`,
    };
  }
  return null;
}

export const PanelConfig = { SCALARS, flatten, unflatten, diff, merge, label, show, check };
