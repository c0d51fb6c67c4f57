// Team colours: our own team in green, others by a hue taken from the team id.

import { store } from '../state/store.js';

export const SELF_COLOR = '#ffd45c';
const ALLY = '#5ad1a0';
const LONER = '#8fa3c7';

export function teamColor(team) {
  if (!team) return LONER;
  if (team === store.player?.team) return ALLY;
  let hash = 0;
  for (const ch of team) hash = (hash * 31 + ch.charCodeAt(0)) >>> 0;
  return `hsl(${hash % 360} 70% 62%)`;
}
