// Every text drawn over the map (names, tags, damage numbers, kill popups, the danger
// warning) goes through one layout per frame, so that no two of them cover each other
// or an HP bar. Texts are placed most important first; each tries spots near where it
// wants to be (a fight number climbs above the ones already there, so numbers stack by
// age), and a text with no free spot is left out unless it must be shown, in which
// case it still keeps clear of the other texts.

const SPOTS = [0, -1, 1, -2, 2];
const STACK = [0, -1, -2, -3, -4, -5, -6, -7];
const SIDE = [0, -1, 1];
const MUST_ROWS = 14;

const overlaps = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

export class Labels {
  constructor() {
    this.widths = new Map();
    this.pending = [];
    this.bars = [];
    this.clear = [];
  }

  /**
   * Queues a text at canvas pixels (x, y): { text, x, y, color, size, weight, priority,
   * must, stack (climb rather than dodge), alpha, plate (a background colour), kind (for tools) }.
   */
  add(label) { this.pending.push(label); }

  /** Reserves a screen rectangle (an HP bar) that texts avoid. */
  reserve(rect) { this.bars.push(rect); }

  /**
   * A rectangle drawn by something else ({ text, kind, x, y, w, h }: a word on the
   * ground, the corner map) that every text keeps clear of, those that must show too.
   */
  keepClear(rect) { this.clear.push(rect); }

  width(ctx, font, text) {
    const key = `${font}|${text}`;
    let w = this.widths.get(key);
    if (w === undefined) {
      ctx.font = font;
      w = ctx.measureText(text).width;
      if (this.widths.size > 500) this.widths.clear();
      this.widths.set(key, w);
    }
    return w;
  }

  /** Candidate rectangles for one text, in the order tried. */
  *spots(l, w, h) {
    const at = (dx, k) => ({ x: l.x - w / 2 + dx, y: l.y - h / 2 + k * h, w, h });
    if (l.stack) {
      for (const s of SIDE) for (const k of STACK) yield at(s * (w * 0.6 + 4), k);
    } else {
      for (const k of SPOTS) yield at(0, k);
    }
  }

  /** Keeps a rectangle inside the canvas. */
  static inside(rect, cw, ch) {
    return {
      ...rect,
      x: Math.min(cw - rect.w, Math.max(0, rect.x)),
      y: Math.min(ch - rect.h, Math.max(0, rect.y)),
    };
  }

  /** Where a text of w × h goes: the first of its spots clear of texts and bars, else null. */
  place(l, w, h, texts, bars, cw, ch) {
    for (const raw of this.spots(l, w, h)) {
      const rect = Labels.inside(raw, cw, ch);
      if (!texts.some((r) => overlaps(r, rect)) && !bars.some((r) => overlaps(r, rect))) return rect;
    }
    if (!l.must) return null;
    // Clear of the other texts at least, climbing as far as it takes.
    for (let k = 0; k < MUST_ROWS; k++) {
      for (const sign of [-1, 1]) {
        const rect = Labels.inside({ x: l.x - w / 2, y: l.y - h / 2 + sign * k * h, w, h }, cw, ch);
        if (!texts.some((r) => overlaps(r, rect))) return rect;
      }
    }
    return null;
  }

  /** Draws the queued texts; returns the boxes drawn, { text, kind, x, y, w, h } in canvas pixels. */
  draw(ctx, dpr) {
    const cw = ctx.canvas.width;
    const ch = ctx.canvas.height;
    const labels = this.pending.sort((a, b) => b.priority - a.priority);
    const bars = this.bars;
    const clear = this.clear;
    this.pending = [];
    this.bars = [];
    this.clear = [];
    // What others drew (its part inside the canvas) counts as texts already placed, and is
    // reported with the texts.
    const seen = clear.map((r) => {
      const x = Math.max(0, r.x);
      const y = Math.max(0, r.y);
      return { ...r, x, y, w: Math.min(cw, r.x + r.w) - x, h: Math.min(ch, r.y + r.h) - y };
    }).filter((r) => r.w > 0 && r.h > 0);
    const texts = seen.map(({ x, y, w, h }) => ({ x, y, w, h }));
    const drawn = seen.filter((r) => r.kind !== 'minimap');
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    const margin = 40 * dpr;
    for (const l of labels) {
      // A text of a body out of view is left out rather than pinned to the edge.
      if (l.x < -margin || l.y < -margin || l.x > cw + margin || l.y > ch + margin) continue;
      const font = `${l.weight ?? '600'} ${l.size * dpr}px system-ui, sans-serif`;
      const w = this.width(ctx, font, l.text) + 6 * dpr;
      const h = (l.size + 4) * dpr;
      const spot = this.place(l, w, h, texts, bars, cw, ch);
      if (!spot) continue;
      texts.push(spot);
      paintLabel(ctx, l, spot, w, h, font, dpr);
      drawn.push({ text: l.text, kind: l.kind ?? 'label', x: spot.x, y: spot.y, w, h });
    }
    ctx.globalAlpha = 1;
    return drawn;
  }
}

function paintLabel(ctx, l, spot, w, h, font, dpr) {
  const cx = spot.x + w / 2;
  const cy = spot.y + h / 2;
  ctx.globalAlpha = l.alpha ?? 1;
  if (l.plate) {
    ctx.fillStyle = l.plate;
    ctx.beginPath();
    ctx.roundRect(spot.x, spot.y, w, h, 5 * dpr);
    ctx.fill();
  }
  ctx.font = font;
  ctx.lineJoin = 'round';
  ctx.lineWidth = (l.outline ?? 3.5) * dpr;
  ctx.strokeStyle = 'rgba(0,0,0,0.85)';
  ctx.strokeText(l.text, cx, cy);
  ctx.fillStyle = l.color;
  ctx.fillText(l.text, cx, cy);
}
