// Static geometry of the farm map. The snapshot sends the areas; the rest is fixed.

export const MAP_SIZE = 250;
export const SPAWN = { x: 125, z: 125 };
export const CRYSTAL = { x: 75, z: 225, r: 9 };
export const OBSTACLE_HALF = 12.35;
export const SIGHT = 62;

const OPEN_CELLS = new Set(['2,2', '1,4']);

export const OBSTACLES = [];
for (let i = 0; i < 5; i++) {
  for (let j = 0; j < 5; j++) {
    if (!OPEN_CELLS.has(`${i},${j}`)) OBSTACLES.push({ x: i * 50 + 25, z: j * 50 + 25 });
  }
}

/** True inside an obstacle (open squares, as the server tests it). */
export function isWall(x, z) {
  return OBSTACLES.some((o) => Math.abs(x - o.x) < OBSTACLE_HALF && Math.abs(z - o.z) < OBSTACLE_HALF);
}

// Shown until the first snapshot brings the server's own table.
export const DEFAULT_AREAS = [
  { name: 'Bosque das Brasas', x: 50, z: 50 },
  { name: 'Cais Azul', x: 125, z: 50 },
  { name: 'Jardim Violeta', x: 200, z: 50 },
  { name: 'Pedreira do Sol', x: 50, z: 125 },
  { name: 'Praça Central', x: 125, z: 125 },
  { name: 'Fornalha', x: 200, z: 125 },
  { name: 'Margem Nebulosa', x: 50, z: 200 },
  { name: 'Dunas de Vidro', x: 125, z: 200 },
  { name: 'Domínio do Skarnoth', x: 200, z: 200 },
];

export const BOSS_AREA = 8;

export const distance = (a, b) => Math.hypot(a.x - b.x, a.z - b.z);

/** The direction from one map point to another in words, north being up the map. */
export function compass(from, to) {
  const angle = (Math.atan2(to.x - from.x, -(to.z - from.z)) * 180) / Math.PI; // 0 north, 90 east
  const names = ['ao norte', 'a nordeste', 'a leste', 'a sudeste', 'ao sul', 'a sudoeste', 'a oeste', 'a noroeste'];
  return names[Math.round(((angle + 360) % 360) / 45) % 8];
}

export function nearestArea(areas, pos) {
  let best = areas[0];
  for (const a of areas) if (distance(a, pos) < distance(best, pos)) best = a;
  return best;
}

export const clampToMap = (v) => Math.min(MAP_SIZE, Math.max(0, v));
