// Top-down canvas view around the player, with the whole map in a corner.
// Server positions arrive four times a second; drawn positions glide toward
// them so that movement looks continuous.

import { MAP_SIZE, OBSTACLES, OBSTACLE_HALF, CRYSTAL, SPAWN, SIGHT, DEFAULT_AREAS, BOSS_AREA } from './map.js';
import { CREATURE_KINDS } from './catalogue.js';
import { store, enemies, others, isDowned, select } from './store.js';
import { HIT_RANGE } from './targets.js';
import { Minimap } from './minimap.js';
import { teamColor, SELF_COLOR } from './colors.js';

// Map units across the smaller side of the canvas; the mouse wheel zooms.
const DEFAULT_SPAN = 110;
const MIN_SPAN = 40;
const MAX_SPAN = MAP_SIZE;

const COLORS = {
  ground: '#17261e', grid: 'rgba(255,255,255,0.035)', rock: '#34443b', rockEdge: '#4b6054',
  text: '#e8efe9', muted: 'rgba(232,239,233,0.55)',
};

export class MapView {
  constructor(canvas, selfPosition) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d');
    this.selfPosition = selfPosition;
    this.drawn = new Map();
    this.lastFrame = performance.now();
    this.span = DEFAULT_SPAN;
    this.minimap = new Minimap();
    new ResizeObserver(() => this.resize()).observe(canvas);
    canvas.addEventListener('click', (ev) => this.pick(ev));
    canvas.addEventListener('wheel', (ev) => this.zoom(ev), { passive: false });
    this.resize();
    requestAnimationFrame((t) => this.frame(t));
  }

  resize() {
    const box = this.canvas.getBoundingClientRect();
    this.dpr = window.devicePixelRatio || 1;
    this.canvas.width = Math.max(1, Math.round(box.width * this.dpr));
    this.canvas.height = Math.max(1, Math.round(box.height * this.dpr));
  }

  /** The camera follows the player, staying inside the map where the view allows it. */
  aim(self) {
    const { width, height } = this.canvas;
    this.scale = Math.min(width, height) / this.span;
    const centre = (size, at) => {
      const half = size / 2 / this.scale;
      return half * 2 >= MAP_SIZE ? MAP_SIZE / 2 : Math.min(MAP_SIZE - half, Math.max(half, at));
    };
    this.ox = width / 2 - centre(width, self.x) * this.scale;
    this.oy = height / 2 - centre(height, self.z) * this.scale;
    this.canvas.dataset.view = `${this.ox} ${this.oy} ${this.scale}`;
  }

  zoom(ev) {
    ev.preventDefault();
    this.span = Math.min(MAX_SPAN, Math.max(MIN_SPAN, this.span * Math.exp(ev.deltaY * 0.001)));
  }

  sx(x) { return this.ox + x * this.scale; }
  sz(z) { return this.oy + z * this.scale; }

  /** Eases a drawn position toward the server's; long jumps (respawn) snap. */
  glide(key, x, z, dt) {
    let p = this.drawn.get(key);
    if (!p || Math.hypot(p.x - x, p.z - z) > 15) p = { x, z };
    const k = Math.min(1, dt * 10);
    p = { x: p.x + (x - p.x) * k, z: p.z + (z - p.z) * k, seen: true };
    this.drawn.set(key, p);
    return p;
  }

  frame(now) {
    const dt = Math.min(0.25, (now - this.lastFrame) / 1000);
    this.lastFrame = now;
    for (const p of this.drawn.values()) p.seen = false;
    this.draw(dt);
    for (const [key, p] of this.drawn) if (!p.seen) this.drawn.delete(key);
    requestAnimationFrame((t) => this.frame(t));
  }

  draw(dt) {
    const { ctx, canvas } = this;
    const me = this.selfPosition();
    const self = { ...this.glide('self', me.x, me.z, dt), yaw: me.yaw };
    this.aim(self);
    ctx.fillStyle = '#0b110e';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    this.drawGround();
    this.drawAreas();
    this.drawLandmarks();
    this.drawObstacles();
    if (!store.player) return;
    this.drawSight(self);
    const enemyPos = enemies().map((e) => ({ e, p: this.glide(`e:${e.id}`, e.x, e.z, dt) }));
    const otherPos = others().map((o) => ({ o, p: this.glide(`p:${o.name}`, o.x, o.z, dt) }));
    this.drawSelectionLine(self, enemyPos, otherPos);
    for (const { e, p } of enemyPos) this.drawEnemy(e, p);
    for (const { o, p } of otherPos) this.drawPlayer(o, p, teamColor(o.team), false);
    this.drawPlayer(store.player, self, SELF_COLOR, true);
    this.minimap.draw(ctx, this, self);
  }

  drawGround() {
    const { ctx, scale } = this;
    ctx.fillStyle = COLORS.ground;
    ctx.fillRect(this.sx(0), this.sz(0), MAP_SIZE * scale, MAP_SIZE * scale);
    ctx.strokeStyle = COLORS.grid;
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (let v = 0; v <= MAP_SIZE; v += 12.5) {
      ctx.moveTo(this.sx(v), this.sz(0)); ctx.lineTo(this.sx(v), this.sz(MAP_SIZE));
      ctx.moveTo(this.sx(0), this.sz(v)); ctx.lineTo(this.sx(MAP_SIZE), this.sz(v));
    }
    ctx.stroke();
  }

  drawAreas() {
    const { ctx, scale } = this;
    const areas = store.snapshot?.areas ?? DEFAULT_AREAS;
    areas.forEach((a, i) => {
      const boss = i === BOSS_AREA;
      const g = ctx.createRadialGradient(this.sx(a.x), this.sz(a.z), 0, this.sx(a.x), this.sz(a.z), 30 * scale);
      g.addColorStop(0, boss ? 'rgba(224,70,90,0.22)' : 'rgba(120,200,150,0.12)');
      g.addColorStop(1, 'rgba(0,0,0,0)');
      ctx.fillStyle = g;
      ctx.beginPath();
      ctx.arc(this.sx(a.x), this.sz(a.z), 30 * scale, 0, Math.PI * 2);
      ctx.fill();
      this.label(a.name, a.x, a.z - 9, boss ? '#ff9aa8' : COLORS.muted, 11, '600');
    });
  }

  drawLandmarks() {
    const { ctx, scale } = this;
    const g = ctx.createRadialGradient(this.sx(CRYSTAL.x), this.sz(CRYSTAL.z), 0, this.sx(CRYSTAL.x), this.sz(CRYSTAL.z), CRYSTAL.r * scale);
    g.addColorStop(0, 'rgba(110,230,255,0.55)');
    g.addColorStop(1, 'rgba(110,230,255,0.12)');
    ctx.fillStyle = g;
    ctx.strokeStyle = 'rgba(150,240,255,0.9)';
    ctx.lineWidth = 1.5 * this.dpr;
    ctx.beginPath();
    ctx.arc(this.sx(CRYSTAL.x), this.sz(CRYSTAL.z), CRYSTAL.r * scale, 0, Math.PI * 2);
    ctx.fill();
    ctx.stroke();
    this.label('Cristais', CRYSTAL.x, CRYSTAL.z + 1.5, '#bff6ff', 11, '700');

    ctx.setLineDash([4 * this.dpr, 3 * this.dpr]);
    ctx.strokeStyle = 'rgba(255,212,92,0.8)';
    ctx.beginPath();
    ctx.arc(this.sx(SPAWN.x), this.sz(SPAWN.z), 3.2 * scale, 0, Math.PI * 2);
    ctx.stroke();
    ctx.setLineDash([]);
    this.label('Início', SPAWN.x, SPAWN.z + 6, 'rgba(255,212,92,0.8)', 10);
  }

  drawObstacles() {
    const { ctx, scale } = this;
    const size = OBSTACLE_HALF * 2 * scale;
    for (const o of OBSTACLES) {
      const x = this.sx(o.x - OBSTACLE_HALF);
      const y = this.sz(o.z - OBSTACLE_HALF);
      ctx.fillStyle = 'rgba(0,0,0,0.35)';
      ctx.beginPath(); ctx.roundRect(x + 3 * this.dpr, y + 4 * this.dpr, size, size, 5 * this.dpr); ctx.fill();
      ctx.fillStyle = COLORS.rock;
      ctx.strokeStyle = COLORS.rockEdge;
      ctx.lineWidth = 1.5 * this.dpr;
      ctx.beginPath(); ctx.roundRect(x, y, size, size, 5 * this.dpr); ctx.fill(); ctx.stroke();
    }
  }

  drawSight(self) {
    const { ctx, scale } = this;
    ctx.strokeStyle = 'rgba(255,255,255,0.08)';
    ctx.setLineDash([6 * this.dpr, 6 * this.dpr]);
    ctx.beginPath();
    ctx.arc(this.sx(self.x), this.sz(self.z), SIGHT * scale, 0, Math.PI * 2);
    ctx.stroke();
    ctx.setLineDash([]);
  }

  drawSelectionLine(self, enemyPos, otherPos) {
    const sel = store.selection;
    if (!sel) return;
    const target = sel.type === 'enemy'
      ? enemyPos.find(({ e }) => e.id === sel.id)?.p
      : otherPos.find(({ o }) => o.name === sel.name)?.p;
    if (!target) return;
    const { ctx } = this;
    const inReach = Math.hypot(target.x - self.x, target.z - self.z) <= HIT_RANGE;
    ctx.strokeStyle = inReach ? 'rgba(120,255,170,0.8)' : 'rgba(255,255,255,0.35)';
    ctx.lineWidth = 1.5 * this.dpr;
    ctx.setLineDash([3 * this.dpr, 4 * this.dpr]);
    ctx.beginPath();
    ctx.moveTo(this.sx(self.x), this.sz(self.z));
    ctx.lineTo(this.sx(target.x), this.sz(target.z));
    ctx.stroke();
    ctx.setLineDash([]);
  }

  drawEnemy(e, p) {
    const { ctx, scale } = this;
    const kind = CREATURE_KINDS[e.kind] ?? CREATURE_KINDS[3];
    const x = this.sx(p.x);
    const y = this.sz(p.z);
    if (e.casting) {
      const pulse = 0.5 + 0.5 * Math.sin(performance.now() / 90);
      ctx.fillStyle = `rgba(255,60,60,${0.12 + 0.12 * pulse})`;
      ctx.strokeStyle = 'rgba(255,90,90,0.95)';
      ctx.lineWidth = 2 * this.dpr;
      ctx.beginPath();
      ctx.arc(x, y, e.radius * scale, 0, Math.PI * 2);
      ctx.fill();
      ctx.stroke();
    }
    const selected = store.selection?.type === 'enemy' && store.selection.id === e.id;
    this.body(x, y, kind.size * scale, kind.color, selected);
    this.facing(x, y, kind.size * scale, e.yaw);
    this.bar(x, y - (kind.size + 1.6) * scale, Math.max(26 * this.dpr, kind.size * 2.4 * scale), e.hp / e.max_hp, '#ff5d6c');
    // Names only where they matter, so that a pack of creatures stays readable.
    if (e.kind === 0 || selected) {
      this.label(e.kind === 0 ? `${kind.name} · fase ${e.phase}` : kind.name, p.x, p.z + kind.size + 3.2, COLORS.muted, 10);
    }
  }

  drawPlayer(pl, p, color, isSelf) {
    const { scale } = this;
    const x = this.sx(p.x);
    const y = this.sz(p.z);
    const downed = isDowned(pl);
    const selected = !isSelf && store.selection?.type === 'player' && store.selection.name === pl.name;
    this.body(x, y, 1.9 * scale, downed ? '#6b6f75' : color, selected, isSelf);
    if (!downed) this.facing(x, y, 1.9 * scale, isSelf ? p.yaw ?? pl.yaw : pl.yaw);
    this.bar(x, y - 3.6 * scale, 26 * this.dpr, pl.hp / 100, '#5ee08c');
    let tag = pl.name;
    if (pl.medic) tag += ' ✚';
    if (pl.pvp) tag += ' ⚔';
    this.label(tag, p.x, p.z - 5.4, isSelf ? SELF_COLOR : COLORS.text, 11, '600');
    if (downed) this.label('caído', p.x, p.z + 4.6, '#ff9aa8', 10, '700');
  }

  body(x, y, r, color, selected, glow = false) {
    const { ctx } = this;
    if (selected || glow) {
      ctx.shadowColor = selected ? '#ffffff' : color;
      ctx.shadowBlur = 12 * this.dpr;
    }
    ctx.fillStyle = color;
    ctx.beginPath();
    ctx.arc(x, y, Math.max(r, 3 * this.dpr), 0, Math.PI * 2);
    ctx.fill();
    ctx.shadowBlur = 0;
    ctx.lineWidth = (selected ? 2.5 : 1.2) * this.dpr;
    ctx.strokeStyle = selected ? '#ffffff' : 'rgba(0,0,0,0.6)';
    ctx.stroke();
  }

  /** A notch on the rim in the direction of (−sin yaw, −cos yaw), the server's facing. */
  facing(x, y, r, yaw) {
    if (typeof yaw !== 'number') return;
    const { ctx } = this;
    const dx = -Math.sin(yaw);
    const dy = -Math.cos(yaw);
    ctx.strokeStyle = 'rgba(0,0,0,0.7)';
    ctx.lineWidth = 2 * this.dpr;
    ctx.beginPath();
    ctx.moveTo(x, y);
    ctx.lineTo(x + dx * r, y + dy * r);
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
  }

  label(text, x, z, color, size, weight = '500') {
    const { ctx } = this;
    ctx.font = `${weight} ${size * this.dpr}px system-ui, sans-serif`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.lineWidth = 3 * this.dpr;
    ctx.strokeStyle = 'rgba(0,0,0,0.55)';
    ctx.strokeText(text, this.sx(x), this.sz(z));
    ctx.fillStyle = color;
    ctx.fillText(text, this.sx(x), this.sz(z));
  }

  /** Click: the creature or player under the pointer becomes the target. */
  pick(ev) {
    const box = this.canvas.getBoundingClientRect();
    const x = ((ev.clientX - box.left) * this.dpr - this.ox) / this.scale;
    const z = ((ev.clientY - box.top) * this.dpr - this.oy) / this.scale;
    const slack = (12 * this.dpr) / this.scale;
    let best = null;
    let bestD = Infinity;
    for (const e of enemies()) {
      const p = this.drawn.get(`e:${e.id}`) ?? e;
      const d = Math.hypot(p.x - x, p.z - z) - (CREATURE_KINDS[e.kind]?.size ?? 2);
      if (d < slack && d < bestD) { best = { type: 'enemy', id: e.id }; bestD = d; }
    }
    for (const o of others()) {
      const p = this.drawn.get(`p:${o.name}`) ?? o;
      const d = Math.hypot(p.x - x, p.z - z) - 1.9;
      if (d < slack && d < bestD) { best = { type: 'player', name: o.name }; bestD = d; }
    }
    select(best);
  }
}
