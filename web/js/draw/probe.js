// Measuring tools (the browser benchmark, the browser tests) read what each frame
// drew: they install `window.vrdProbe = { frames: [] }` and the map appends to it.
// Nothing is recorded while no tool asks.

export function recordFrame(describe) {
  window.vrdProbe?.frames?.push(describe());
}
