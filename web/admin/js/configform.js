// The configuration form: filled from the server's configuration, checked field by
// field against the server's limits (limits.js), and saved as only the fields this
// operator changed, put over what the server holds now (config.js).

import { panel, hooks } from './state.js';
import { limits } from './limits.js';
import { PanelConfig as C } from './config.js';
import { el, say, $ } from './dom.js';
import { call } from './server.js';
import { ask, confirmButtons } from './ask.js';
import { remember } from './audit.js';

// ---- configuration form ---------------------------------------------------------------

const SCALAR_INPUTS = { version: 'cfg-version', min_protocol: 'cfg-min-protocol', arena: 'cfg-arena', public: 'cfg-public', news: 'cfg-news', manifest: 'cfg-manifest' };

function heroRows() {
  return [...$('cfg-powers').rows];
}

function heroNameTaken(name, except) {
  return heroRows().some((r) => r !== except && r.dataset.name === name);
}

/** A hero row keeps its identity: the name it had (orig) and the name it has now (name). */
export function powerRow(hero = '', power = '') {
  const name = el('input', { value: hero, 'aria-label': 'Herói', class: 'power-hero', autocomplete: 'off', spellcheck: false });
  const value = el('input', { value: String(power), inputmode: 'numeric', 'aria-label': `Poder de ${hero || 'herói novo'}`, class: 'power-value' });
  const remove = el('button', { type: 'button', class: 'small danger power-remove', title: 'Remover herói' }, '✕');
  const row = el('tr', { dataset: { orig: hero, name: hero, state: hero ? 'kept' : 'new' } },
    el('td', {}, name), el('td', {}, value), el('td', { class: 'ops' }, remove));

  name.addEventListener('change', () => renameRow(row, name));
  remove.addEventListener('click', () => (row.dataset.state === 'deleted' ? restoreRow(row) : deleteRow(row)));
  return row;
}

async function renameRow(row, input) {
  const before = row.dataset.name;
  const after = input.value.trim();
  if (after === before) { input.value = before; return; }
  const restore = () => { input.value = before; refreshPending(); };
  if (!row.dataset.orig) { // a row not saved yet: naming or renaming it loses nothing
    if (after && heroNameTaken(after, row)) {
      restore();
      say(`Já existe a linha ${after}: mude o poder dela ou remova-a antes de usar o nome.`, 'error', 'config-message');
      return;
    }
    row.dataset.name = after;
    row.querySelector('.power-value').setAttribute('aria-label', `Poder de ${after || 'herói novo'}`);
    refreshPending();
    return;
  }
  if (!after) return deleteRow(row, restore);
  if (heroNameTaken(after, row)) {
    restore();
    say(`Já existe a linha ${after}: mude o poder dela ou remova-a antes de usar o nome.`, 'error', 'config-message');
    return;
  }
  const power = row.querySelector('.power-value').value;
  const answer = await ask(`Renomear ${before} para ${after}?`,
    [`A linha ${before} (poder ${power}) passa a ser ${after}; ${before} sai da lista de poderes ao salvar.`],
    confirmButtons('Renomear'));
  if (answer !== 'yes') { restore(); return; }
  row.dataset.name = after;
  row.querySelector('.power-value').setAttribute('aria-label', `Poder de ${after}`);
  say(`${before} renomeado para ${after} (falta salvar).`, '', 'config-message');
  refreshPending();
}

async function deleteRow(row, onCancel = () => {}) {
  const hero = row.dataset.name || row.dataset.orig;
  if (!row.dataset.orig) {
    row.remove();
    refreshPending();
    return;
  }
  const power = row.querySelector('.power-value').value;
  const answer = await ask(`Remover o herói ${hero}?`,
    [`${hero} (poder ${power}) sai da lista de poderes ao salvar. Os outros heróis ficam como estão.`],
    confirmButtons(`Remover ${hero}`));
  if (answer !== 'yes') { onCancel(); return; }
  row.querySelector('.power-hero').value = hero;
  row.dataset.state = 'deleted';
  row.classList.add('deleted');
  for (const input of row.querySelectorAll('input')) input.disabled = true;
  const button = row.querySelector('.power-remove');
  button.textContent = 'Desfazer';
  button.title = `Manter ${hero}`;
  say(`${hero} será removido ao salvar.`, '', 'config-message');
  refreshPending();
}

function restoreRow(row) {
  row.dataset.state = row.dataset.orig ? 'kept' : 'new';
  row.classList.remove('deleted');
  for (const input of row.querySelectorAll('input')) input.disabled = false;
  const button = row.querySelector('.power-remove');
  button.textContent = '✕';
  button.title = 'Remover herói';
  refreshPending();
}

export function fillConfig(config) {
  const c = config ?? {};
  $('cfg-version').value = c.version ?? '';
  $('cfg-min-protocol').value = c.min_protocol ?? 1;
  $('cfg-arena').checked = !!c.arena;
  $('cfg-public').checked = !!c.public;
  $('cfg-news').value = c.news ?? '';
  $('cfg-manifest').value = c.manifest ?? '';
  const costs = c.fusion_costs ?? [];
  $('cfg-costs').replaceChildren(...[0, 1, 2, 3, 4].map((r) =>
    el('label', {}, `R${r}`, el('input', { inputmode: 'numeric', value: String(costs[r] ?? ''), class: 'cost', dataset: { key: `fusion_costs.${r}` }, 'aria-label': `Custo raridade ${r}` }))));
  $('cfg-powers').replaceChildren(...Object.entries(c.powers ?? {}).map(([hero, power]) => powerRow(hero, power)));
  panel.loaded = C.flatten(c);
  for (const input of $('config-form').querySelectorAll('[aria-invalid]')) input.removeAttribute('aria-invalid');
  $('config-note').hidden = true;
  refreshPending();
}

/** The form as a flat configuration, plus the first input that is not a usable value. */
function readForm() {
  const fields = new Map();
  const problems = [];
  const int = (input, key, what) => {
    const text = input.value.trim();
    if (/^-?\d+$/.test(text) && Number.isSafeInteger(Number(text))) return Number(text);
    problems.push({ input, key, message: what(text) });
    return text; // kept as text, so the field still counts as edited
  };
  fields.set('version', $('cfg-version').value);
  fields.set('min_protocol', int($('cfg-min-protocol'), 'min_protocol',
    () => 'Config inválida: o protocolo mínimo deve ser o número 1'));
  fields.set('arena', $('cfg-arena').checked);
  fields.set('public', $('cfg-public').checked);
  fields.set('news', $('cfg-news').value);
  fields.set('manifest', $('cfg-manifest').value);
  for (const input of document.querySelectorAll('#cfg-costs .cost')) {
    const r = input.dataset.key.slice(13);
    fields.set(input.dataset.key, int(input, input.dataset.key, (t) =>
      `Preço inválido: custo de fusão R${r} ${t ? `“${t}” não é` : 'está vazio; use'} um número inteiro de 0 a ${limits.max_fusion_cost.toLocaleString('pt-BR')}`));
  }
  const seen = new Set();
  for (const [i, row] of heroRows().entries()) {
    if (row.dataset.state === 'deleted') continue;
    const nameInput = row.querySelector('.power-hero');
    // An unconfirmed rename still in the box is not applied: the row keeps its name.
    const hero = row.dataset.orig ? row.dataset.name : nameInput.value.trim();
    if (!hero) {
      problems.push({ input: nameInput, key: '', message: `Herói sem nome na linha ${i + 1}: dê um nome ao herói novo ou remova a linha` });
      continue;
    }
    if (seen.has(hero)) {
      problems.push({ input: nameInput, key: '', message: `Herói repetido: ${hero} aparece em mais de uma linha` });
      continue;
    }
    seen.add(hero);
    const key = `powers.${hero}`;
    fields.set(key, int(row.querySelector('.power-value'), key, (t) =>
      `Poder inválido: ${hero} ${t ? `“${t}” não é` : 'está vazio; use'} um número inteiro de ${limits.min_power} a ${limits.max_power.toLocaleString('pt-BR')}`));
  }
  return { fields, problems };
}

export function edits() {
  const { fields } = readForm();
  const changed = C.diff(panel.loaded, fields);
  const blank = heroRows().filter((r) => r.dataset.state === 'new' && !r.querySelector('.power-hero').value.trim()).length;
  return changed.length + blank;
}

export function refreshPending() {
  const n = edits();
  $('config-pending').textContent = n ? `${n} ${n === 1 ? 'mudança não salva' : 'mudanças não salvas'}` : '';
}

function inputFor(key) {
  if (SCALAR_INPUTS[key]) return $(SCALAR_INPUTS[key]);
  if (key.startsWith('fusion_costs.')) return document.querySelector(`#cfg-costs [data-key="${key}"]`);
  if (key.startsWith('powers.')) {
    const row = heroRows().find((r) => r.dataset.name === key.slice(7));
    return row?.querySelector('.power-value') ?? null;
  }
  return null;
}

function flagInput(input, message) {
  for (const i of $('config-form').querySelectorAll('[aria-invalid]')) i.removeAttribute('aria-invalid');
  say(message, 'error', 'config-message');
  if (input) {
    input.setAttribute('aria-invalid', 'true');
    input.focus();
  }
}

/** Lets the operator pick, field by field, between this tab's value and the server's. */
async function resolve(conflicts) {
  const sets = conflicts.map((c, i) => el('fieldset', {},
    el('legend', {}, C.label(c.key)),
    el('p', { class: 'small muted', style: 'margin:0 0 4px' }, `Quando você abriu: ${C.show(c.key, c.loaded)}`),
    el('label', {}, el('input', { type: 'radio', name: `pick-${i}`, value: 'mine', checked: true }), `O seu: ${C.show(c.key, c.mine)}`),
    el('label', {}, el('input', { type: 'radio', name: `pick-${i}`, value: 'theirs' }), `O do servidor agora (mudado por outra aba ou pessoa): ${C.show(c.key, c.theirs)}`)));
  const answer = await ask(
    conflicts.length === 1 ? 'Este campo mudou nos dois lados' : `${conflicts.length} campos mudaram nos dois lados`,
    [el('p', {}, 'Alguém salvou outro valor desde que você abriu a configuração. Escolha o que fica; os demais campos que só você mudou são salvos, e os que só o outro mudou ficam como ele deixou.'),
      el('div', { class: 'choices' }, sets)],
    [{ value: 'cancel', text: 'Cancelar (não salvar)' }, { value: 'save', text: 'Salvar com estas escolhas', kind: 'primary' }]);
  if (answer !== 'save') return null;
  return conflicts.map((c, i) => sets[i].querySelector(`input[name="pick-${i}"]:checked`).value);
}

// One round of a save: this tab's edits merged onto what the server holds, asking about
// the fields both sides changed. The configuration to send and what it changes, or null
// when nothing is to be sent (the reason is shown).
async function mergeOnto(server, edited) {
  const current = C.flatten(server.config);
  const { result, conflicts } = C.merge(panel.loaded, edited, current);
  if (conflicts.length) {
    const picks = await resolve(conflicts);
    if (!picks) { say('Nada foi salvo.', '', 'config-message'); return null; }
    conflicts.forEach((c, i) => {
      const v = picks[i] === 'mine' ? c.mine : c.theirs;
      if (v === undefined) result.delete(c.key); else result.set(c.key, v);
    });
  }
  const config = C.unflatten(result);
  const bad = C.check(config);
  if (bad) { flagInput(bad.key === 'powers' ? null : inputFor(bad.key), bad.message); return null; }
  const changes = C.diff(current, C.flatten(config));
  if (!changes.length) {
    fillConfig(server.config);
    say('Nada a salvar: o servidor já tem esses valores.', 'ok', 'config-message');
    return null;
  }
  return { config, changes };
}

// The save names the configuration it was merged onto (If-Match): when another tab
// saved in between, the server refuses it (412) with what it holds now, and the edits
// are merged again onto that, asking about conflicts as before. What was saved and when
// it was sent, or null.
async function sendMerged(fresh, edited) {
  let server = fresh;
  for (let round = 1; ; round++) {
    const merged = await mergeOnto(server, edited);
    if (!merged) return null;
    const sent = Date.now();
    const tag = panel.tags.get(server);
    try {
      await call('POST', { action: 'config', config: merged.config }, { headers: tag ? { 'If-Match': tag } : {} });
      return { ...merged, sent };
    } catch (err) {
      if (err.status === 412 && err.data?.config && round < 5) { server = err.data; continue; }
      if (err.status !== 403) flagInput(null, err.message);
      return null;
    }
  }
}

export async function saveConfig() {
  if (panel.saving) return;
  const { fields: edited, problems } = readForm();
  if (problems.length) { flagInput(problems[0].input, problems[0].message); return; }
  if (C.diff(panel.loaded, edited).length === 0) { say('Nada a salvar: nenhum campo mudou.', '', 'config-message'); return; }
  panel.saving = true;
  $('cfg-save').disabled = true;
  say('Salvando…', '', 'config-message');
  try {
    let fresh;
    try {
      fresh = await call('GET');
    } catch (err) {
      if (err.status !== 403) say(`${err.message}: nada foi salvo`, 'error', 'config-message');
      return;
    }
    const saved = await sendMerged(fresh, edited);
    if (!saved) return;
    remember(saved.changes, saved.sent);
    fillConfig(saved.config);
    say(`Configuração salva: ${saved.changes.map((c) => C.label(c.key)).join(', ')}.`, 'ok', 'config-message');
    hooks.reload(); // the save is done: the button comes back without waiting for the refresh
  } finally {
    panel.saving = false;
    $('cfg-save').disabled = false;
  }
}
