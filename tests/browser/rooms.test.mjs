// The web client's rooms and the direction of their imports (web/README.md): input and
// drawing never reach the network, the state reaches nothing but itself, and only
// main.js wires the rooms together. Read from the sources; no browser needed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const js = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web/js');

// What each room may import besides itself; a file is named by its room and name.
const ALLOWED = {
  state: [],
  ui: ['state'],
  net: ['state'],
  draw: ['state'],
  input: ['state', 'ui/dom.js'],
  panels: ['state', 'ui', 'draw', 'input', 'net/actions.js'],
};

function modules(dir = js) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) return modules(full);
    return e.name.endsWith('.js') ? [path.relative(js, full)] : [];
  });
}

function importsOf(file) {
  const text = fs.readFileSync(path.join(js, file), 'utf8');
  return [...text.matchAll(/^\s*(?:import|export)\b[^'"]*?from\s+'([^']+)'|^\s*import\s+'([^']+)'/gm)]
    .map((m) => path.relative(js, path.resolve(path.dirname(path.join(js, file)), m[1] ?? m[2])));
}

test('every module lives in a room and imports only what its room may', () => {
  const files = modules();
  assert.ok(files.includes('main.js'));
  const problems = [];
  for (const file of files) {
    for (const target of importsOf(file)) {
      if (!files.includes(target)) problems.push(`${file} imports a missing ${target}`);
    }
    if (file === 'main.js') continue;
    const room = file.split(path.sep)[0];
    if (!(room in ALLOWED)) {
      problems.push(`${file} is in no room`);
      continue;
    }
    for (const target of importsOf(file)) {
      const other = target.split(path.sep)[0];
      if (other === room) continue;
      const ok = ALLOWED[room].some((a) => (a.endsWith('.js') ? target === a : other === a));
      if (!ok) problems.push(`${file} imports ${target}`);
    }
  }
  assert.deepEqual(problems, []);
});
