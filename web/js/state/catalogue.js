// Hero catalogue as the server numbers it: model = class × 24 + variant × 6 + rarity.

export const HERO_CLASSES = ['Fighter', 'Thor', 'Místico', 'Guardião', 'Ninja', 'Tecnomante', 'Fera', 'Corredor', 'Vanguarda'];
export const VARIANTS = ['Phantom', 'Arcane', 'Titan', 'ADM'];
export const RARITIES = ['Comum', 'Incomum', 'Rara', 'Épica', 'Lendária', 'Ultimate'];
export const MODEL_COUNT = 216;
export const MAX_LEVEL = 50;

const HERO_MODEL_CLASS = {
  Vegeta: 1, Bills: 2, Gojo: 2, Mechaman: 5, Freeza: 3, Vessel: 3,
  Slayer: 8, Ninja: 4, Broly: 6, Werebeast: 6, Webrunner: 7, Gohan: 8,
};

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

/** Model number of a soul; a player without a soul shows model 2. */
export function modelID(soul) {
  if (!soul) return 2;
  let cls = Math.max(0, HERO_CLASSES.indexOf(soul.hero));
  if (soul.hero in HERO_MODEL_CLASS) cls = HERO_MODEL_CLASS[soul.hero];
  const variant = Math.max(0, VARIANTS.lastIndexOf(soul.variant));
  return cls * 24 + variant * 6 + clamp(soul.rarity | 0, 0, 5);
}

/** The class, variant and rarity that a model number stands for. */
export function decodeModel(model) {
  return {
    hero: HERO_CLASSES[Math.floor(model / 24)],
    variant: VARIANTS[Math.floor(model / 6) % 4],
    rarity: model % 6,
  };
}

export const rarityName = (r) => RARITIES[clamp(r | 0, 0, 5)];

export function describeSoul(soul) {
  return `${soul.hero} · ${rarityName(soul.rarity)} · ${soul.variant || 'Phantom'} · nv ${soul.level}`;
}

// How each creature kind is drawn, by kind number; its name and numbers come from the
// server (rules.js). Drawn sizes stay well inside each kind's strike ring (2.2 to 6.85
// units), so that the ring reads as a zone around the body rather than a rim on it.
export const CREATURE_LOOKS = [
  { size: 2.9, color: '#ff4d64' },
  { size: 1.7, color: '#b07cff' },
  { size: 1.5, color: '#ef6fb0' },
  { size: 1.05, color: '#b4e06a' },
];
