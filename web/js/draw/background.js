// The still part of the map (ground, grid, areas, landmarks, obstacles), painted
// once per zoom level into a canvas of its own and copied under each frame: the
// frame then costs one copy instead of some hundred paths and gradients.

import { MAP_SIZE, OBSTACLES, OBSTACLE_HALF, CRYSTAL, SPAWN, DEFAULT_AREAS, BOSS_AREA } from '../state/map.js';

const COLORS = {
  ground: '#4a6d54', grid: 'rgba(0,0,0,0.07)', rock: '#34443b', rockEdge: '#16201b',
};
// The copy is bounded; very close zoom levels are scaled up from it.
const MAX_SIDE = 2600;

export class Background {
  constructor() {
    this.canvas = document.createElement('canvas');
    this.key = '';
  }

  /** Copies the part of the map in view; `view` has ox, oy, scale, dpr. */
  draw(ctx, view, areas = DEFAULT_AREAS) {
    const k = Math.min(view.scale, MAX_SIDE / MAP_SIZE);
    const key = `${k}|${view.dpr}|${areas.map((a) => `${a.x},${a.z}`).join()}`;
    if (key !== this.key) this.paint(k, view.dpr, areas, key);
    const { width, height } = ctx.canvas;
    // The visible map rectangle, in map units, clipped to the map.
    const x0 = Math.max(0, -view.ox / view.scale);
    const z0 = Math.max(0, -view.oy / view.scale);
    const x1 = Math.min(MAP_SIZE, (width - view.ox) / view.scale);
    const z1 = Math.min(MAP_SIZE, (height - view.oy) / view.scale);
    if (x1 <= x0 || z1 <= z0) return;
    ctx.drawImage(this.canvas, x0 * k, z0 * k, (x1 - x0) * k, (z1 - z0) * k,
      view.ox + x0 * view.scale, view.oy + z0 * view.scale, (x1 - x0) * view.scale, (z1 - z0) * view.scale);
  }

  paint(k, dpr, areas, key) {
    this.key = key;
    const side = Math.ceil(MAP_SIZE * k);
    this.canvas.width = side;
    this.canvas.height = side;
    const ctx = this.canvas.getContext('2d');
    const at = (v) => v * k;
    paintGround(ctx, side, at);
    paintAreas(ctx, areas, at);
    paintLandmarks(ctx, at, dpr);
    paintObstacles(ctx, at, dpr);
  }
}

function paintGround(ctx, side, at) {
  ctx.fillStyle = COLORS.ground;
  ctx.fillRect(0, 0, side, side);
  ctx.strokeStyle = COLORS.grid;
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let v = 0; v <= MAP_SIZE; v += 12.5) {
    ctx.moveTo(at(v), 0); ctx.lineTo(at(v), side);
    ctx.moveTo(0, at(v)); ctx.lineTo(side, at(v));
  }
  ctx.stroke();
}

function paintAreas(ctx, areas, at) {
  areas.forEach((a, i) => {
    const boss = i === BOSS_AREA;
    const g = ctx.createRadialGradient(at(a.x), at(a.z), 0, at(a.x), at(a.z), at(30));
    g.addColorStop(0, boss ? 'rgba(224,70,90,0.3)' : 'rgba(150,220,170,0.16)');
    g.addColorStop(1, 'rgba(0,0,0,0)');
    ctx.fillStyle = g;
    ctx.beginPath();
    ctx.arc(at(a.x), at(a.z), at(30), 0, Math.PI * 2);
    ctx.fill();
  });
}

// The crystal field and the start, each with its name.
function paintLandmarks(ctx, at, dpr) {
  const label = (text, x, z, color, size, weight = '500') => {
    ctx.font = `${weight} ${size * dpr}px system-ui, sans-serif`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.lineWidth = 3 * dpr;
    ctx.strokeStyle = 'rgba(0,0,0,0.55)';
    ctx.strokeText(text, at(x), at(z));
    ctx.fillStyle = color;
    ctx.fillText(text, at(x), at(z));
  };

  const g = ctx.createRadialGradient(at(CRYSTAL.x), at(CRYSTAL.z), 0, at(CRYSTAL.x), at(CRYSTAL.z), at(CRYSTAL.r));
  g.addColorStop(0, 'rgba(110,230,255,0.55)');
  g.addColorStop(1, 'rgba(110,230,255,0.12)');
  ctx.fillStyle = g;
  ctx.strokeStyle = 'rgba(150,240,255,0.9)';
  ctx.lineWidth = 1.5 * dpr;
  ctx.beginPath();
  ctx.arc(at(CRYSTAL.x), at(CRYSTAL.z), at(CRYSTAL.r), 0, Math.PI * 2);
  ctx.fill();
  ctx.stroke();
  label('Cristais', CRYSTAL.x, CRYSTAL.z + 1.5, '#dffaff', 13, '700');

  ctx.setLineDash([4 * dpr, 3 * dpr]);
  ctx.strokeStyle = '#ffd45c';
  ctx.beginPath();
  ctx.arc(at(SPAWN.x), at(SPAWN.z), at(3.2), 0, Math.PI * 2);
  ctx.stroke();
  ctx.setLineDash([]);
  label('Início', SPAWN.x, SPAWN.z + 6, '#ffe08a', 13, '700');
}

function paintObstacles(ctx, at, dpr) {
  const size = at(OBSTACLE_HALF * 2);
  for (const o of OBSTACLES) {
    const x = at(o.x - OBSTACLE_HALF);
    const y = at(o.z - OBSTACLE_HALF);
    ctx.fillStyle = 'rgba(0,0,0,0.35)';
    ctx.beginPath(); ctx.roundRect(x + 3 * dpr, y + 4 * dpr, size, size, 5 * dpr); ctx.fill();
    ctx.fillStyle = COLORS.rock;
    ctx.strokeStyle = COLORS.rockEdge;
    ctx.lineWidth = 1.5 * dpr;
    ctx.beginPath(); ctx.roundRect(x, y, size, size, 5 * dpr); ctx.fill(); ctx.stroke();
  }
}
