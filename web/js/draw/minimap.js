// The whole map in a corner, with the part that the main view shows outlined.

import { MAP_SIZE, OBSTACLES, OBSTACLE_HALF, CRYSTAL, SPAWN, DEFAULT_AREAS, BOSS_AREA } from '../state/map.js';
import { creatureKind } from '../state/rules.js';
import { store, enemies, others } from '../state/store.js';
import { teamColor, SELF_COLOR } from './colors.js';

const SIZE = 150;
// On a narrow screen (a phone) the corner map takes at most this share of the width.
const MAX_SHARE = 0.24;
const MARGIN = 10;

export class Minimap {
  /** The canvas rectangle that the corner map covers, frame included. */
  static rect(canvas, dpr) {
    const size = Math.min(SIZE * dpr, canvas.width * MAX_SHARE);
    const x0 = canvas.width - size - MARGIN * dpr;
    const y0 = MARGIN * dpr;
    return { x: x0 - 4 * dpr, y: y0 - 4 * dpr, w: size + 8 * dpr, h: size + 8 * dpr };
  }

  draw(ctx, view, self) {
    const dpr = view.dpr;
    const size = Math.min(SIZE * dpr, ctx.canvas.width * MAX_SHARE);
    const x0 = ctx.canvas.width - size - MARGIN * dpr;
    const y0 = MARGIN * dpr;
    const k = size / MAP_SIZE;
    const px = (x) => x0 + x * k;
    const pz = (z) => y0 + z * k;
    const dot = (x, z, r, color) => {
      ctx.fillStyle = color;
      ctx.beginPath();
      ctx.arc(px(x), pz(z), r * dpr, 0, Math.PI * 2);
      ctx.fill();
    };

    ctx.save();
    ctx.fillStyle = 'rgba(8,12,10,0.85)';
    ctx.strokeStyle = 'rgba(255,255,255,0.18)';
    ctx.lineWidth = dpr;
    ctx.beginPath();
    ctx.roundRect(x0 - 4 * dpr, y0 - 4 * dpr, size + 8 * dpr, size + 8 * dpr, 8 * dpr);
    ctx.fill();
    ctx.stroke();
    ctx.fillStyle = '#1a2b22';
    ctx.fillRect(x0, y0, size, size);

    const boss = (store.snapshot?.areas ?? DEFAULT_AREAS)[BOSS_AREA];
    if (boss) dot(boss.x, boss.z, 9, 'rgba(224,70,90,0.35)');
    ctx.fillStyle = '#40544a';
    for (const o of OBSTACLES) ctx.fillRect(px(o.x - OBSTACLE_HALF), pz(o.z - OBSTACLE_HALF), OBSTACLE_HALF * 2 * k, OBSTACLE_HALF * 2 * k);
    dot(CRYSTAL.x, CRYSTAL.z, CRYSTAL.r * k / dpr, 'rgba(110,230,255,0.8)');
    dot(SPAWN.x, SPAWN.z, 2, 'rgba(255,212,92,0.5)');
    for (const e of enemies()) dot(e.x, e.z, 1.6, creatureKind(e.kind).color);
    for (const o of others()) dot(o.x, o.z, 2.2, teamColor(o.team));
    dot(self.x, self.z, 3, SELF_COLOR);

    const left = Math.max(0, -view.ox / view.scale);
    const top = Math.max(0, -view.oy / view.scale);
    const right = Math.min(MAP_SIZE, (ctx.canvas.width - view.ox) / view.scale);
    const bottom = Math.min(MAP_SIZE, (ctx.canvas.height - view.oy) / view.scale);
    ctx.strokeStyle = 'rgba(255,255,255,0.55)';
    ctx.strokeRect(px(left), pz(top), (right - left) * k, (bottom - top) * k);
    ctx.restore();
  }
}
