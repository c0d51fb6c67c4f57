// Top-down canvas view around the player, with the whole map in a corner. The own
// character is drawn where it walks this frame; other players and creatures a little
// in the past, between two snapshots (timeline.js), and spread apart when they crowd.

import { MAP_SIZE, SIGHT } from './map.js';
import { CREATURE_KINDS } from './catalogue.js';
import { store, subscribe, enemies, others, isDowned, select, enemyKey, playerKey } from './store.js';
import { HIT_RANGE } from './targets.js';
import { Minimap } from './minimap.js';
import { Background } from './background.js';
import { Timeline } from './timeline.js';
import { Crowd } from './crowd.js';
import { Labels } from './labels.js';
import { windup, drawTelegraph } from './telegraph.js';
import { drawEffects, flashLeft } from './effects.js';
import { recordFrame } from './probe.js';
import { teamColor, SELF_COLOR } from './colors.js';

// Map units across the smaller side of the canvas (closer on a phone); the mouse wheel zooms.
const DEFAULT_SPAN = 90;
const PHONE_SPAN = 70;
const PHONE_WIDTH = 600;
const MIN_SPAN = 40;
const MAX_SPAN = MAP_SIZE;
const PLAYER_SIZE = 1.9;
const TEXT = '#e8efe9';
const MUTED = 'rgba(232,239,233,0.55)';

export class MapView {
  /** `self` walks the own character: advance(now) each frame, position() to draw it. */
  constructor(canvas, self) {
    this.canvas = canvas;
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
    this.viewNoted = { text: '', at: 0 };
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
  aim(me, now) {
    const { width, height } = this.canvas;
    this.scale = Math.min(width, height) / this.span;
    const centre = (size, at) => {
      const half = size / 2 / this.scale;
      return half * 2 >= MAP_SIZE ? MAP_SIZE / 2 : Math.min(MAP_SIZE - half, Math.max(half, at));
    };
    this.ox = width / 2 - centre(width, me.x) * this.scale;
    this.oy = height / 2 - centre(height, me.z) * this.scale;
    // The view is noted on the element for tools, a few times a second at most.
    const text = `${this.ox} ${this.oy} ${this.scale}`;
    if (text !== this.viewNoted.text && now - this.viewNoted.at > 200) {
      this.canvas.dataset.view = text;
      this.viewNoted = { text, at: now };
    }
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
    this.aim(me, now);
    ctx.fillStyle = '#0b110e';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    this.background.draw(ctx, this, store.snapshot?.areas);
    if (!store.player) return;
    this.drawSight(me);

    const foes = enemies().map((e) => ({ e, key: enemyKey(e.id), at: this.timeline.at(enemyKey(e.id), now) ?? e }));
    const people = others().map((o) => ({ o, key: playerKey(o.name), at: this.timeline.at(playerKey(o.name), now) ?? o }));
    this.radii = new Map(foes.map(({ e, key }) => [key, (CREATURE_KINDS[e.kind] ?? CREATURE_KINDS[3]).size]));
    this.drawn = this.crowd.spread([
      { key: 'self', x: me.x, z: me.z, r: PLAYER_SIZE, fixed: true },
      ...foes.map(({ key, at }) => ({ key, x: at.x, z: at.z, r: this.radii.get(key) })),
      ...people.map(({ key, at }) => ({ key, x: at.x, z: at.z, r: PLAYER_SIZE })),
    ]);

    this.drawSelectionLine(me);
    for (const f of foes) this.drawEnemy(f.e, { ...this.drawn.get(f.key), yaw: f.at.yaw }, f.key, now);
    for (const p of people) this.drawPlayer(p.o, { ...this.drawn.get(p.key), yaw: p.at.yaw }, p.key, teamColor(p.o.team), now);
    this.drawPlayer(store.player, me, 'self', SELF_COLOR, now);
    for (const f of foes) {
      const w = windup(f.e, now);
      const p = this.drawn.get(f.key);
      if (w) drawTelegraph(ctx, this.sx(p.x), this.sz(p.z), f.e.radius * this.scale, w, this.dpr);
    }
    this.labels.draw(ctx, this.dpr);
    const texts = drawEffects(ctx, (it) => this.anchor(it), this.dpr, now);
    this.minimap.draw(ctx, this, me);
    recordFrame(() => ({
      t: now, self: [me.x, me.z], texts, hp: store.player.hp, scale: this.scale,
      e: Object.fromEntries(foes.map(({ e, key }) => [e.id, [this.drawn.get(key).x, this.drawn.get(key).z]])),
      p: Object.fromEntries(people.map(({ o, key }) => [o.name, [this.drawn.get(key).x, this.drawn.get(key).z]])),
      w: foes.filter((f) => windup(f.e, now)).map((f) => f.e.id),
    }));
  }

  /** The canvas point just above a body (by key), or above a map position once the body is gone. */
  anchor({ key, x, z }) {
    const p = this.drawn.get(key) ?? { x, z };
    const size = key?.startsWith('e:') ? this.radii.get(key) ?? 2 : PLAYER_SIZE;
    return { x: this.sx(p.x), y: this.sz(p.z) - (size + 2.2) * this.scale };
  }

  drawSight(me) {
    const { ctx, scale } = this;
    ctx.strokeStyle = 'rgba(255,255,255,0.08)';
    ctx.setLineDash([6 * this.dpr, 6 * this.dpr]);
    ctx.beginPath();
    ctx.arc(this.sx(me.x), this.sz(me.z), SIGHT * scale, 0, Math.PI * 2);
    ctx.stroke();
    ctx.setLineDash([]);
  }

  drawSelectionLine(me) {
    const sel = store.selection;
    if (!sel) return;
    const target = this.drawn.get(sel.type === 'enemy' ? enemyKey(sel.id) : playerKey(sel.name));
    if (!target) return;
    const { ctx } = this;
    const inReach = Math.hypot(target.x - me.x, target.z - me.z) <= HIT_RANGE;
    ctx.strokeStyle = inReach ? 'rgba(120,255,170,0.8)' : 'rgba(255,255,255,0.35)';
    ctx.lineWidth = 1.5 * this.dpr;
    ctx.setLineDash([3 * this.dpr, 4 * this.dpr]);
    ctx.beginPath();
    ctx.moveTo(this.sx(me.x), this.sz(me.z));
    ctx.lineTo(this.sx(target.x), this.sz(target.z));
    ctx.stroke();
    ctx.setLineDash([]);
  }

  drawEnemy(e, p, key, now) {
    const { scale } = this;
    const kind = CREATURE_KINDS[e.kind] ?? CREATURE_KINDS[3];
    const x = this.sx(p.x);
    const y = this.sz(p.z);
    const selected = store.selection?.type === 'enemy' && store.selection.id === e.id;
    this.body(x, y, kind.size * scale, kind.color, { selected, flash: flashLeft(key, now) });
    this.facing(x, y, kind.size * scale, p.yaw);
    this.bar(x, y - (kind.size + 1.6) * scale, Math.max(26 * this.dpr, kind.size * 2.4 * scale), e.hp / e.max_hp, '#ff5d6c');
    // Names only where they matter, so that a pack of creatures stays readable.
    if (e.kind === 0 || selected) {
      this.label(e.kind === 0 ? `${kind.name} · fase ${e.phase}` : kind.name, x, y + (kind.size + 3.2) * scale, MUTED, 10, { priority: selected ? 3 : 2 });
    }
  }

  drawPlayer(pl, p, key, color, now) {
    const { scale } = this;
    const isSelf = key === 'self';
    const x = this.sx(p.x);
    const y = this.sz(p.z);
    const downed = isDowned(pl);
    const selected = !isSelf && store.selection?.type === 'player' && store.selection.name === pl.name;
    this.body(x, y, PLAYER_SIZE * scale, downed ? '#6b6f75' : color, { selected, glow: isSelf, flash: flashLeft(key, now) });
    if (!downed) this.facing(x, y, PLAYER_SIZE * scale, p.yaw ?? pl.yaw);
    this.bar(x, y - 3.6 * scale, 26 * this.dpr, pl.hp / 100, '#5ee08c');
    let tag = pl.name;
    if (pl.medic) tag += ' ✚';
    if (pl.pvp) tag += ' ⚔';
    this.label(tag, x, y - 5.4 * scale, isSelf ? SELF_COLOR : TEXT, 11, { weight: '600', priority: isSelf ? 5 : 4, must: isSelf });
    if (downed) this.label('caído', x, y + 4.6 * scale, '#ff9aa8', 10, { weight: '700', priority: 4, must: true });
  }

  body(x, y, r, color, { selected = false, glow = false, flash = 0 }) {
    const { ctx } = this;
    const radius = Math.max(r, 3 * this.dpr);
    // A halo instead of a shadow blur, which software canvases pay dearly for each frame.
    if (selected || glow) {
      ctx.fillStyle = selected ? 'rgba(255,255,255,0.22)' : `${color}40`;
      ctx.beginPath();
      ctx.arc(x, y, radius + 6 * this.dpr, 0, Math.PI * 2);
      ctx.fill();
    }
    ctx.fillStyle = color;
    ctx.beginPath();
    ctx.arc(x, y, radius, 0, Math.PI * 2);
    ctx.fill();
    if (flash > 0) {
      ctx.fillStyle = `rgba(255,255,255,${0.85 * flash})`;
      ctx.fill();
    }
    ctx.lineWidth = (selected ? 2.5 : 1.2) * this.dpr;
    ctx.strokeStyle = selected ? '#ffffff' : 'rgba(0,0,0,0.6)';
    ctx.stroke();
  }

  /** A notch on the rim in the direction of (−sin yaw, −cos yaw), the server's facing. */
  facing(x, y, r, yaw) {
    if (typeof yaw !== 'number') return;
    const { ctx } = this;
    ctx.strokeStyle = 'rgba(0,0,0,0.7)';
    ctx.lineWidth = 2 * this.dpr;
    ctx.beginPath();
    ctx.moveTo(x, y);
    ctx.lineTo(x - Math.sin(yaw) * r, y - Math.cos(yaw) * r);
    ctx.stroke();
  }

  bar(cx, y, width, fraction, color) {
    const { ctx } = this;
    const h = 4 * this.dpr;
    const f = Math.max(0, Math.min(1, fraction || 0));
    ctx.fillStyle = 'rgba(0,0,0,0.6)';
    ctx.fillRect(cx - width / 2 - 1, y - 1, width + 2, h + 2);
    ctx.fillStyle = color;
    ctx.fillRect(cx - width / 2, y, width * f, h);
    this.labels.reserve({ x: cx - width / 2 - 1, y: y - 1, w: width + 2, h: h + 2 });
  }

  /** Queues a label at canvas pixels (x, y); labels.js places it clear of the others. */
  label(text, x, y, color, size, { weight = '500', priority = 1, must = false } = {}) {
    this.labels.add({ text, x, y, color, size, weight, priority, must });
  }

  /** Click: the creature or player under the pointer becomes the target. */
  pick(ev) {
    const box = this.canvas.getBoundingClientRect();
    const x = ((ev.clientX - box.left) * this.dpr - this.ox) / this.scale;
    const z = ((ev.clientY - box.top) * this.dpr - this.oy) / this.scale;
    const slack = (12 * this.dpr) / this.scale;
    let best = null;
    let bestD = Infinity;
    const consider = (key, size, target) => {
      const p = this.drawn.get(key);
      if (!p) return;
      const d = Math.hypot(p.x - x, p.z - z) - size;
      if (d < slack && d < bestD) { best = target; bestD = d; }
    };
    for (const e of enemies()) consider(enemyKey(e.id), CREATURE_KINDS[e.kind]?.size ?? 2, { type: 'enemy', id: e.id });
    for (const o of others()) consider(playerKey(o.name), PLAYER_SIZE, { type: 'player', name: o.name });
    select(best);
  }
}
