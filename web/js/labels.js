// Names and tags on the map are placed so that they do not cover one another:
// each label tries a few spots near its body, the more important labels first,
// and a label with no free spot is left out unless it must be shown.

const SPOTS = [0, -1, 1, -2, 2];

export class Labels {
  constructor() {
    this.widths = new Map();
    this.pending = [];
  }

  /** Queues a label; `priority` orders them (higher first), `must` draws it even when crowded. */
  add(label) { this.pending.push(label); }

  /** Reserves a screen rectangle (an HP bar) that labels avoid. */
  reserve(rect) { this.pending.push({ rect }); }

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

  draw(ctx, dpr) {
    const taken = this.pending.filter((l) => l.rect).map((l) => l.rect);
    const labels = this.pending.filter((l) => !l.rect).sort((a, b) => b.priority - a.priority);
    this.pending = [];
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.lineWidth = 3 * dpr;
    ctx.strokeStyle = 'rgba(0,0,0,0.55)';
    for (const l of labels) {
      const font = `${l.weight ?? '500'} ${l.size * dpr}px system-ui, sans-serif`;
      const w = this.width(ctx, font, l.text) + 4 * dpr;
      const h = (l.size + 3) * dpr;
      let spot = null;
      for (const k of SPOTS) {
        const y = l.y + k * h;
        const rect = { x: l.x - w / 2, y: y - h / 2, w, h };
        if (!taken.some((r) => r.x < rect.x + rect.w && rect.x < r.x + r.w && r.y < rect.y + rect.h && rect.y < r.y + r.h)) {
          spot = rect;
          break;
        }
      }
      if (!spot) {
        if (!l.must) continue;
        spot = { x: l.x - w / 2, y: l.y - h / 2, w, h };
      }
      taken.push(spot);
      ctx.font = font;
      ctx.strokeText(l.text, l.x, spot.y + h / 2);
      ctx.fillStyle = l.color;
      ctx.fillText(l.text, l.x, spot.y + h / 2);
    }
  }
}
