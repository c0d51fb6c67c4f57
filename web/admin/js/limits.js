// The server's limits for what the panel sends, as the admin listener publishes them
// (GET /api/admin/limits, behind the admin key): how many fusion prices and how high,
// the range of a hero's power, the request body limit and how many players may be
// online at once. The panel keeps no copy of its own; they are read once the key is in.

export const limits = {
  body_limit: 0,
  fusion_costs: 0,
  max_fusion_cost: 0,
  max_power: 0,
  min_power: 0,
  online_limit: 0,
};

let loaded = false;

/** Reads the sheet with `call` (the panel's keyed GET) the first time it is asked for. */
export async function loadLimits(call) {
  if (loaded) return limits;
  Object.assign(limits, await call('GET', null, { path: '/api/admin/limits' }));
  loaded = true;
  return limits;
}
