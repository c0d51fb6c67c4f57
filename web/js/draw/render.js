// Top-down canvas view around the player, with the whole map in a corner. The own
// character is drawn where it walks this frame; other players and creatures a little
// in the past, between two snapshots (timeline.js), nudged apart when they crowd. A
// creature's danger ring is drawn at its true place, not at its nudged body.

import { MAP_SIZE, SIGHT, DEFAULT_AREAS, BOSS_AREA, SPAWN, CRYSTAL } from '../state/map.js';
import { creatureKind, hitRange } from '../state/rules.js';
import { store, subscribe, enemies, others, isDowned, select, enemyKey, playerKey } from '../state/store.js';
import { Minimap } from './minimap.js';
import { Background } from './background.js';
import { Timeline } from './timeline.js';
import { Crowd } from './crowd.js';
import { Labels } from './labels.js';
import { windup, drawTelegraph, drawWayOut, hearWindups } from './telegraph.js';
import { queueEffects, flashLeft } from './effects.js';
import { recordFrame } from './probe.js';
import { teamColor, SELF_COLOR } from './colors.js';
import { heroLook, traceShape } from './heroes.js';

// Map units across the smaller side of the canvas (closer on a phone); the mouse wheel zooms.
const DEFAULT_SPAN = 58;
const PHONE_SPAN = 44;
const PHONE_WIDTH = 600;
const MIN_SPAN = 30;
const MAX_SPAN = MAP_SIZE;
const PLAYER_SIZE = 1.25;
// On a touch screen the player is drawn this high up the canvas, above the controls.
const TOUCH_EYE = 0.36;
const TEXT = '#f4f8f5';
const LABEL_SIZE = 13;
// A drawn body farther than this from its true place shows a mark there.
const TRUE_MARK = 0.3;
const FIGHT_TEXTS = new Set(['damage', 'hurt', 'heal', 'popup']);

export class MapView {
  /**
   * `self` walks the own character: advance(now) each frame, position() to draw it.
   * `pointer(me)` gives where the first-run guide points (or null), and `onWindup`
   * runs when a creature near the player starts a strike (the page plays its sound).
   */
  constructor(canvas, self, { pointer = () => null, onWindup = () => {} } = {}) {
    this.canvas = canvas;
    this.pointer = pointer;
    hearWindups(() => self.position(), onWindup);
    this.ctx = canvas.getContext('2d');
    this.self = self;
    this.drawn = new Map();
    this.radii = new Map();
    this.span = DEFAULT_SPAN;
    this.minimap = new Minimap();
    this.background = new Background();
    this.timeline = new Timeline();
    this.crowd = new Crowd();
    this.labels = new Labels();
    subscribe((reason) => { if (reason === 'state') this.observe(); });
    new ResizeObserver(() => this.resize()).observe(canvas);
    canvas.addEventListener('click', (ev) => this.pick(ev));
    canvas.addEventListener('wheel', (ev) => this.zoom(ev), { passive: false });
    this.resize();
    requestAnimationFrame((t) => this.frame(t));
  }

  observe() {
    const bodies = [
      ...enemies().map((e) => ({ key: enemyKey(e.id), x: e.x, z: e.z, yaw: e.yaw })),
      ...others().map((o) => ({ key: playerKey(o.name), x: o.x, z: o.z, yaw: o.yaw })),
    ];
    this.timeline.push(store.receivedAt, bodies);
  }

  resize() {
    const box = this.canvas.getBoundingClientRect();
    this.dpr = window.devicePixelRatio || 1;
    this.canvas.width = Math.max(1, Math.round(box.width * this.dpr));
    this.canvas.height = Math.max(1, Math.round(box.height * this.dpr));
    if (!this.zoomed) this.span = box.width < PHONE_WIDTH ? PHONE_SPAN : DEFAULT_SPAN;
  }

  /** The camera follows the player, staying inside the map where the view allows it. */
  aim(me) {
    const { width, height } = this.canvas;
    this.scale = Math.min(width, height) / this.span;
    // With touch controls over the lower part, the player (and what lies ahead) sits higher.
    const eye = document.body.classList.contains('touch') ? TOUCH_EYE : 0.5;
    const centre = (size, at, share) => {
      const half = size / 2 / this.scale;
      const want = at + (0.5 - share) * (size / this.scale);
      return half * 2 >= MAP_SIZE ? MAP_SIZE / 2 : Math.min(MAP_SIZE - half, Math.max(half, want));
    };
    this.ox = width / 2 - centre(width, me.x, 0.5) * this.scale;
    this.oy = height / 2 - centre(height, me.z, eye) * this.scale;
    // The view of the frame being drawn, for tools: a property, not an attribute, so that it is
    // exact at every frame without a DOM change per frame while the camera moves.
    this.canvas.view = { ox: this.ox, oy: this.oy, scale: this.scale, width, height };
  }

  zoom(ev) {
    ev.preventDefault();
    this.zoomed = true;
    this.span = Math.min(MAX_SPAN, Math.max(MIN_SPAN, this.span * Math.exp(ev.deltaY * 0.001)));
  }

  sx(x) { return this.ox + x * this.scale; }
  sz(z) { return this.oy + z * this.scale; }

  frame(now) {
    this.self.advance(now);
    this.draw(now);
    requestAnimationFrame((t) => this.frame(t));
  }

  draw(now) {
    const { ctx, canvas } = this;
    const me = this.self.position();
    this.aim(me);
    ctx.fillStyle = '#22352a';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    this.background.draw(ctx, this, store.snapshot?.areas);
    if (!store.player) return;
    this.drawSight(me);
    this.queueAreaNames();

    const foes = enemies().map((e) => ({ e, key: enemyKey(e.id), at: this.timeline.at(enemyKey(e.id), now) ?? e }));
    const people = others().map((o) => ({ o, key: playerKey(o.name), at: this.timeline.at(playerKey(o.name), now) ?? o }));
    this.radii = new Map(foes.map(({ e, key }) => [key, creatureKind(e.kind).size]));
    this.drawn = this.crowd.spread([
      { key: 'self', x: me.x, z: me.z, r: PLAYER_SIZE, fixed: true },
      ...foes.map(({ key, at }) => ({ key, x: at.x, z: at.z, r: this.radii.get(key) })),
      ...people.map(({ key, at }) => ({ key, x: at.x, z: at.z, r: PLAYER_SIZE })),
    ]);

    const rings = foes.map((f) => ({ f, w: windup(f.e, now) })).filter((r) => r.w);
    // Rings first, under the bodies: a body standing in a ring stays visible.
    for (const { f, w } of rings) drawTelegraph(ctx, this.sx(f.at.x), this.sz(f.at.z), f.e.radius * this.scale, w, this.dpr);
    this.drawGuide(me);
    this.drawSelectionLine(me);
    for (const f of foes) this.drawEnemy(f.e, { ...this.drawn.get(f.key), yaw: f.at.yaw }, f.at, f.key, now);
    for (const p of people) this.drawPlayer(p.o, { ...this.drawn.get(p.key), yaw: p.at.yaw }, p.key, now);
    this.drawPlayer(store.player, me, 'self', now);
    this.drawWayOut(me, rings);
    queueEffects(this.labels, (it) => this.anchor(it), this.dpr, now);
    const boxes = this.labels.draw(ctx, this.dpr);
    this.minimap.draw(ctx, this, me);
    recordFrame(() => ({
      t: now, self: [me.x, me.z], texts: boxes.filter((b) => FIGHT_TEXTS.has(b.kind)).map((b) => b.text), boxes,
      hp: store.player.hp, scale: this.scale,
      e: Object.fromEntries(foes.map(({ e, key }) => [e.id, [this.drawn.get(key).x, this.drawn.get(key).z]])),
      p: Object.fromEntries(people.map(({ o, key }) => [o.name, [this.drawn.get(key).x, this.drawn.get(key).z]])),
      w: foes.filter((f) => windup(f.e, now)).map((f) => f.e.id),
      rings: rings.map(({ f }) => ({ id: f.e.id, x: f.at.x, z: f.at.z, r: f.e.radius })),
    }));
  }

  /** Pixel offsets above a body of radius r px: its HP bar, its name, then its fight texts. */
  static stackAbove(r, dpr) {
    const bar = r + 7 * dpr;
    const name = bar + 13 * dpr;
    return { bar, name, fx: name + 19 * dpr };
  }

  /** The canvas point where a body's fight texts start (by key), or a map position once the body is gone. */
  anchor({ key, x, z }) {
    const p = this.drawn.get(key) ?? { x, z };
    const size = key?.startsWith('e:') ? this.radii.get(key) ?? 1.5 : PLAYER_SIZE;
    const r = Math.max(size * this.scale, 5 * this.dpr);
    return { x: this.sx(p.x), y: this.sz(p.z) - MapView.stackAbove(r, this.dpr).fx };
  }

  queueAreaNames() {
    // The words painted on the ground and the corner map keep their room: no text of the
    // layout is drawn over them (or hidden under the corner map).
    const { dpr } = this;
    for (const [text, x, z] of [['Início', SPAWN.x, SPAWN.z + 6], ['Cristais', CRYSTAL.x, CRYSTAL.z + 1.5]]) {
      const w = this.labels.width(this.ctx, `700 ${13 * dpr}px system-ui, sans-serif`, text) + 6 * dpr;
      const h = 17 * dpr;
      this.labels.keepClear({ text, kind: 'area', x: this.sx(x) - w / 2, y: this.sz(z) - h / 2, w, h });
    }
    this.labels.keepClear({ text: 'minimapa', kind: 'minimap', ...Minimap.rect(this.canvas, dpr) });
    for (const rect of this.controlRects()) this.labels.keepClear(rect);
    const areas = store.snapshot?.areas ?? DEFAULT_AREAS;
    areas.forEach((a, i) => {
      const x = this.sx(a.x);
      const y = this.sz(a.z - 9);
      if (x < -200 || y < -50 || x > this.canvas.width + 200 || y > this.canvas.height + 50) return;
      this.labels.add({
        text: a.name, kind: 'area', x, y, size: LABEL_SIZE + 1, weight: '700', priority: 1,
        color: i === BOSS_AREA ? '#ffb3bd' : '#e3ece6',
      });
    });
  }

  /** Where the touch controls lie over the canvas (canvas pixels), looked up twice a second at most. */
  controlRects() {
    if (!document.body.classList.contains('touch')) return [];
    const now = performance.now();
    if (this.controls && now - this.controls.at < 500) return this.controls.rects;
    const box = this.canvas.getBoundingClientRect();
    const rects = [...document.querySelectorAll('#touch .stick, #touch .touch-buttons')].map((el) => {
      const r = el.getBoundingClientRect();
      return {
        text: 'controles', kind: 'minimap', x: (r.left - box.left) * this.dpr, y: (r.top - box.top) * this.dpr,
        w: r.width * this.dpr, h: r.height * this.dpr,
      };
    });
    this.controls = { at: now, rects };
    return rects;
  }

  drawSight(me) {
    const { ctx, scale } = this;
    ctx.strokeStyle = 'rgba(255,255,255,0.14)';
    ctx.lineWidth = this.dpr;
    ctx.setLineDash([6 * this.dpr, 6 * this.dpr]);
    ctx.beginPath();
    ctx.arc(this.sx(me.x), this.sz(me.z), SIGHT * scale, 0, Math.PI * 2);
    ctx.stroke();
    ctx.setLineDash([]);
  }

  /** The first-run guide's arrow toward where to go, with what and how far. */
  drawGuide(me) {
    const goal = this.pointer(me);
    if (!goal) return;
    const { ctx, dpr } = this;
    const x0 = this.sx(me.x);
    const y0 = this.sz(me.z);
    let x1 = this.sx(goal.x);
    let y1 = this.sz(goal.z);
    const len = Math.hypot(x1 - x0, y1 - y0);
    if (len < 30 * dpr) return;
    const ux = (x1 - x0) / len;
    const uy = (y1 - y0) / len;
    // Stop short of the goal, and at the edge of the view when it lies beyond.
    const margin = 26 * dpr;
    const room = Math.min(
      ux > 0 ? (this.canvas.width - margin - x0) / ux : ux < 0 ? (margin - x0) / ux : Infinity,
      uy > 0 ? (this.canvas.height - margin - y0) / uy : uy < 0 ? (margin - y0) / uy : Infinity,
    );
    const reach = Math.max(0, Math.min(len - (goal.r ?? 2) * this.scale - 8 * dpr, room));
    x1 = x0 + ux * reach;
    y1 = y0 + uy * reach;
    const start = 18 * dpr;
    if (reach <= start) return;
    ctx.save();
    ctx.strokeStyle = '#ffe066';
    ctx.fillStyle = '#ffe066';
    ctx.lineWidth = 4 * dpr;
    ctx.setLineDash([10 * dpr, 7 * dpr]);
    ctx.beginPath();
    ctx.moveTo(x0 + ux * start, y0 + uy * start);
    ctx.lineTo(x1 - ux * 10 * dpr, y1 - uy * 10 * dpr);
    ctx.stroke();
    ctx.setLineDash([]);
    const s = 14 * dpr;
    ctx.beginPath();
    ctx.moveTo(x1, y1);
    ctx.lineTo(x1 - ux * s - uy * s * 0.6, y1 - uy * s + ux * s * 0.6);
    ctx.lineTo(x1 - ux * s + uy * s * 0.6, y1 - uy * s - ux * s * 0.6);
    ctx.closePath();
    ctx.fill();
    ctx.restore();
    this.labels.add({ text: goal.label, kind: 'guide', x: x1 - ux * 30 * dpr, y: y1 - uy * 30 * dpr, size: 14, weight: '700', color: '#ffe066', priority: 75 });
  }

  drawSelectionLine(me) {
    const sel = store.selection;
    if (!sel) return;
    const target = this.drawn.get(sel.type === 'enemy' ? enemyKey(sel.id) : playerKey(sel.name));
    if (!target) return;
    const { ctx } = this;
    const inReach = Math.hypot(target.x - me.x, target.z - me.z) <= hitRange();
    ctx.strokeStyle = inReach ? 'rgba(120,255,170,0.9)' : 'rgba(255,255,255,0.5)';
    ctx.lineWidth = 2 * this.dpr;
    ctx.setLineDash([4 * this.dpr, 4 * this.dpr]);
    ctx.beginPath();
    ctx.moveTo(this.sx(me.x), this.sz(me.z));
    ctx.lineTo(this.sx(target.x), this.sz(target.z));
    ctx.stroke();
    ctx.setLineDash([]);
  }

  /** While a ring is winding up near the player: the way out and how far it is. */
  drawWayOut(me, rings) {
    let worst = null;
    for (const { f, w } of rings) {
      if (w.left === 0) continue;
      const inside = f.e.radius - Math.hypot(me.x - f.at.x, me.z - f.at.z);
      if (inside > -2.5 && (!worst || inside > worst.inside)) worst = { inside, f };
    }
    if (!worst) return;
    const { at, e } = worst.f;
    const mx = this.sx(me.x);
    const my = this.sz(me.z);
    drawWayOut(this.ctx, { x: mx, y: my }, { x: this.sx(at.x), y: this.sz(at.z) }, e.radius * this.scale, this.dpr);
    const metres = Math.abs(worst.inside).toFixed(1).replace('.', ',');
    const out = worst.inside <= 0;
    // Below the ring, where it covers no body of the fight.
    const below = this.sz(at.z) + e.radius * this.scale + 14 * this.dpr;
    this.labels.add({
      text: out ? `Fora do anel · ${metres} m` : `Saia do anel! ${metres} m`, kind: 'danger',
      x: mx, y: Math.max(below, my + PLAYER_SIZE * this.scale + 16 * this.dpr), size: 15, weight: '800',
      color: out ? '#8ff5b8' : '#ffe066', priority: 95, must: !out,
    });
  }

  drawEnemy(e, p, truth, key, now) {
    const { scale, dpr, ctx } = this;
    const kind = creatureKind(e.kind);
    const x = this.sx(p.x);
    const y = this.sz(p.z);
    const r = Math.max(kind.size * scale, 5 * dpr);
    const selected = store.selection?.type === 'enemy' && store.selection.id === e.id;
    // Nudged away from its true place: a tether back to it, so that distances stay readable.
    if (Math.hypot(p.x - truth.x, p.z - truth.z) > TRUE_MARK) {
      ctx.strokeStyle = 'rgba(0,0,0,0.7)';
      ctx.lineWidth = 1.5 * dpr;
      ctx.beginPath();
      ctx.moveTo(x, y);
      ctx.lineTo(this.sx(truth.x), this.sz(truth.z));
      ctx.stroke();
      ctx.fillStyle = kind.color;
      ctx.beginPath();
      ctx.arc(this.sx(truth.x), this.sz(truth.z), 2.5 * dpr, 0, Math.PI * 2);
      ctx.fill();
    }
    if (selected) this.halo(x, y, r, '#ffffff');
    this.keepClear(x, y, r);
    // Creatures are spiky, so that none is taken for a player.
    traceShape(ctx, x, y, r, { sides: 7, turn: -Math.PI / 2, star: 0.72 });
    this.paintBody(kind.color, selected ? '#ffffff' : 'rgba(0,0,0,0.85)', selected ? 2.5 : 1.6, flashLeft(key, now));
    this.facing(x, y, r, p.yaw);
    const stack = MapView.stackAbove(r, dpr);
    this.bar(x, y - stack.bar, Math.max(30 * dpr, r * 2.4), e.hp / e.max_hp, '#ff5d6c');
    // Names only where they matter, so that a pack of creatures stays readable.
    if (kind.boss || selected) {
      this.labels.add({
        text: kind.boss ? `${kind.name} · fase ${e.phase}` : kind.name, kind: 'label',
        x, y: y - stack.name, color: '#ffe1a8', size: LABEL_SIZE, weight: '700', priority: selected ? 35 : 30,
      });
    }
  }

  drawPlayer(pl, p, key, now) {
    const { scale, dpr, ctx } = this;
    const isSelf = key === 'self';
    const x = this.sx(p.x);
    const y = this.sz(p.z);
    const r = Math.max(PLAYER_SIZE * scale, 6 * dpr);
    const downed = isDowned(pl);
    const selected = !isSelf && store.selection?.type === 'player' && store.selection.name === pl.name;
    const soul = isSelf ? (pl.test_soul ?? pl.souls?.find((s) => s.id === pl.active)) : null;
    const look = heroLook(isSelf ? soul?.hero : pl.hero, pl.model);
    const team = isSelf ? SELF_COLOR : teamColor(pl.team);
    if (isSelf) this.halo(x, y, r, 'rgba(255,212,92,0.7)');
    else if (selected) this.halo(x, y, r, '#ffffff');
    this.keepClear(x, y, r + 3 * dpr);
    // The team's colour as a ring on the ground, the rarity's as the body's rim.
    ctx.strokeStyle = team;
    ctx.lineWidth = 2.5 * dpr;
    ctx.beginPath();
    ctx.arc(x, y, r + 5 * dpr, 0, Math.PI * 2);
    ctx.stroke();
    traceShape(ctx, x, y, r, look.shape);
    this.paintBody(downed ? '#70757c' : look.color, selected ? '#ffffff' : look.ring, 1.5 + look.rarity * 0.35, flashLeft(key, now));
    if (r >= 8 * dpr) {
      ctx.font = `800 ${Math.round(r * 1.05)}px system-ui, sans-serif`;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillStyle = 'rgba(0,0,0,0.78)';
      ctx.fillText(look.mark, x, y + r * 0.06);
    }
    if (!downed) this.facing(x, y, r + 5 * dpr, p.yaw ?? pl.yaw, team);
    const stack = MapView.stackAbove(r + 5 * dpr, dpr);
    this.bar(x, y - stack.bar, 34 * dpr, pl.hp / 100, '#5ee08c');
    let tag = pl.name;
    if (pl.medic) tag += ' ✚';
    if (pl.pvp) tag += ' ⚔';
    this.labels.add({
      text: tag, kind: 'label', x, y: y - stack.name, color: isSelf ? SELF_COLOR : TEXT, size: LABEL_SIZE,
      weight: '700', priority: isSelf ? 80 : 40, must: isSelf,
    });
    if (downed) {
      this.labels.add({ text: 'caído', kind: 'label', x, y: y + r + 14 * dpr, color: '#ffb0bb', size: LABEL_SIZE, weight: '800', priority: 70, must: true });
    }
  }

  /** A ring around a chosen (white) or the own (gold) body. */
  halo(x, y, r, color) {
    const { ctx } = this;
    ctx.strokeStyle = color;
    ctx.lineWidth = 3 * this.dpr;
    ctx.beginPath();
    ctx.arc(x, y, r + 9 * this.dpr, 0, Math.PI * 2);
    ctx.stroke();
  }

  /** Texts keep off a body's square. */
  keepClear(x, y, r) {
    this.labels.reserve({ x: x - r, y: y - r, w: 2 * r, h: 2 * r });
  }

  /** Fills and outlines the path just traced; a fresh hit flashes it white. */
  paintBody(color, rim, rimWidth, flash) {
    const { ctx } = this;
    ctx.fillStyle = color;
    ctx.fill();
    if (flash > 0) {
      ctx.fillStyle = `rgba(255,255,255,${0.85 * flash})`;
      ctx.fill();
    }
    ctx.lineJoin = 'round';
    ctx.lineWidth = (rimWidth + 1.6) * this.dpr;
    ctx.strokeStyle = 'rgba(0,0,0,0.85)';
    ctx.stroke();
    ctx.lineWidth = rimWidth * this.dpr;
    ctx.strokeStyle = rim;
    ctx.stroke();
  }

  /** A tick outside the rim in the direction of (−sin yaw, −cos yaw), the server's facing. */
  facing(x, y, r, yaw, color = 'rgba(0,0,0,0.8)') {
    if (typeof yaw !== 'number') return;
    const { ctx } = this;
    const dx = -Math.sin(yaw);
    const dy = -Math.cos(yaw);
    ctx.strokeStyle = color;
    ctx.lineWidth = 3 * this.dpr;
    ctx.beginPath();
    ctx.moveTo(x + dx * r * 0.7, y + dy * r * 0.7);
    ctx.lineTo(x + dx * (r + 6 * this.dpr), y + dy * (r + 6 * this.dpr));
    ctx.stroke();
  }

  bar(cx, y, width, fraction, color) {
    const { ctx } = this;
    const h = 5 * this.dpr;
    const f = Math.max(0, Math.min(1, fraction || 0));
    ctx.fillStyle = 'rgba(0,0,0,0.75)';
    ctx.fillRect(cx - width / 2 - 1, y - h / 2 - 1, width + 2, h + 2);
    ctx.fillStyle = color;
    ctx.fillRect(cx - width / 2, y - h / 2, width * f, h);
    this.labels.reserve({ x: cx - width / 2 - 1, y: y - h / 2 - 1, w: width + 2, h: h + 2 });
  }

  /** Click: the creature or player under the pointer becomes the target. */
  pick(ev) {
    const box = this.canvas.getBoundingClientRect();
    const x = ((ev.clientX - box.left) * this.dpr - this.ox) / this.scale;
    const z = ((ev.clientY - box.top) * this.dpr - this.oy) / this.scale;
    const slack = (16 * this.dpr) / this.scale;
    let best = null;
    let bestD = Infinity;
    const consider = (key, size, target) => {
      const p = this.drawn.get(key);
      if (!p) return;
      const d = Math.hypot(p.x - x, p.z - z) - size;
      if (d < slack && d < bestD) { best = target; bestD = d; }
    };
    for (const e of enemies()) consider(enemyKey(e.id), creatureKind(e.kind).size, { type: 'enemy', id: e.id });
    for (const o of others()) consider(playerKey(o.name), PLAYER_SIZE, { type: 'player', name: o.name });
    select(best);
  }
}
