// Pure logic of the review overlay: kinds, excerpt, warnings and panel place.

export interface Box { x: number; y: number; width: number; height: number }
export interface ReviewItem {
  kind: string;
  text: string;
  confusable: string[];
  startChar: number;
  endChar: number;
  boxes: Box[];
}
export interface ReviewEvent { text: string; items: ReviewItem[] }

export const KINDS: { kind: string; label: string; color: string; on: string }[] = [
  { kind: 'medicamento', label: 'Medicamento', color: '#1b7f37', on: '#fff' },
  { kind: 'enfermedad', label: 'Enfermedad', color: '#f28b82', on: '#4a0d08' },
  { kind: 'anatomia', label: 'Parte del cuerpo', color: '#f5c400', on: '#3a2e00' },
  { kind: 'examen', label: 'Examen', color: '#2563eb', on: '#fff' },
  { kind: 'procedimiento', label: 'Procedimiento', color: '#7e22ce', on: '#fff' },
];

export function kindInfo(kind: string) {
  return KINDS.find((k) => k.kind === kind) ?? KINDS[KINDS.length - 1];
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// Reads a payload defensively: anything malformed counts as no items.
export function parseReview(p: unknown): ReviewEvent {
  if (!p || typeof p !== 'object') return { text: '', items: [] };
  const o = p as Record<string, unknown>;
  const text = typeof o.text === 'string' ? o.text : '';
  const items: ReviewItem[] = [];
  if (Array.isArray(o.items)) {
    for (const raw of o.items) {
      if (!raw || typeof raw !== 'object') continue;
      const r = raw as Record<string, unknown>;
      items.push({
        kind: typeof r.kind === 'string' ? r.kind : '',
        text: typeof r.text === 'string' ? r.text : '',
        confusable: Array.isArray(r.confusable) ? r.confusable.filter((c): c is string => typeof c === 'string') : [],
        startChar: num(r.startChar),
        endChar: num(r.endChar),
        boxes: Array.isArray(r.boxes)
          ? r.boxes.filter((b) => b && typeof b === 'object').map((b) => {
              const bb = b as Record<string, unknown>;
              return { x: num(bb.x), y: num(bb.y), width: num(bb.width), height: num(bb.height) };
            })
          : [],
      });
    }
  }
  return { text, items };
}

export type Piece = { plain: string } | { term: string; kind: string };

export const EXCERPT_LIMIT = 450;

const isSpace = (c: string) => /\s/u.test(c);

// Segments of the excerpt, each as plain runs and marked terms.
export function excerpt(text: string, items: ReviewItem[]): Piece[][] {
  const chars = Array.from(text);
  let first = 0;
  while (first < chars.length && isSpace(chars[first])) first++;
  if (first >= chars.length) return [];
  let segments: [number, number][] = [];
  if (chars.length <= EXCERPT_LIMIT) {
    segments = [[first, chars.length]];
  } else {
    let start = first;
    for (let p = first; p < chars.length; p++) {
      const c = chars[p];
      if ((c === '\n' || c === '.' || c === '?' || c === '!') && p + 1 > start) {
        segments.push([start, p + 1]);
        start = p + 1;
      }
    }
    if (start < chars.length) segments.push([start, chars.length]);
    segments = segments.filter(([s, e]) => items.some((it) => it.startChar < e && it.endChar > s));
  }
  const sorted = [...items].sort((a, b) => a.startChar - b.startChar);
  return segments.map(([s, e]) => {
    const out: Piece[] = [];
    let pos = s;
    for (const it of sorted) {
      if (it.startChar < pos || it.endChar > e) continue;
      if (it.startChar > pos) out.push({ plain: chars.slice(pos, it.startChar).join('') });
      out.push({ term: chars.slice(it.startChar, it.endChar).join(''), kind: it.kind });
      pos = it.endChar;
    }
    const rest = chars.slice(pos, e).join('').replace(/\s+$/u, '');
    if (rest) out.push({ plain: rest });
    return out;
  });
}

export function warnings(items: ReviewItem[]): { term: string; rest: string }[] {
  const seen = new Set<string>();
  const out: { term: string; rest: string }[] = [];
  for (const it of items) {
    if (it.confusable.length === 0) continue;
    const key = it.text.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    const what = it.kind === 'medicamento' ? 'medicamento' : it.kind === 'examen' ? 'examen' : 'procedimiento';
    out.push({ term: it.text, rest: ` se confunde con: ${it.confusable.join(', ')}. Confirme el ${what}.` });
  }
  return out;
}

export type PanelPlace = { left: number; top: number } | { right: number; bottom: number };

export interface Rect { left: number; top: number; width: number; height: number }

export const PANEL_WIDTH = 440;
// What the panel is taken to measure before it has been drawn.
export const PANEL_HEIGHT = 360;
// A kind's tag: 12px text on an 18px line with 1px above and below.
export const TAG_HEIGHT = 20;
const FRAME_BORDER = 2;

// The frame drawn around a box.
export function frameOf(b: Box): Rect {
  return { left: b.x - 3, top: b.y - 2, width: b.width + 6, height: b.height + 4 };
}

export function overlaps(a: Rect, b: Rect): boolean {
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;
}

// The panel never hides a framed term: it goes 12 below the last framed line,
// or, without room there, 12 above the first line's tags; inside the window
// either way (the window covers the monitor the terms are on).
export function panelPlace(items: ReviewItem[], width: number, height: number, panelHeight = PANEL_HEIGHT): PanelPlace {
  const boxes = items.flatMap((it) => it.boxes);
  if (boxes.length === 0) return { right: 24, bottom: 96 };
  const first = boxes[0];
  const left = Math.max(8, Math.min(first.x, width - (PANEL_WIDTH + 28)));
  const below = Math.max(...boxes.map((b) => b.y + b.height)) + 12;
  const above = Math.min(...boxes.map((b) => b.y)) - 2 - 2 - TAG_HEIGHT - 12 - panelHeight;
  let top: number;
  if (below + panelHeight <= height) top = below;
  else if (above >= 0) top = above;
  // Room on neither side: the larger side, kept on the screen.
  else top = Math.max(0, Math.min(height - below >= above + panelHeight ? below : above, height - panelHeight));
  return { left, top };
}

export function panelRect(place: PanelPlace, width: number, height: number, panelHeight = PANEL_HEIGHT): Rect {
  return 'left' in place
    ? { left: place.left, top: place.top, width: PANEL_WIDTH, height: panelHeight }
    : { left: width - place.right - PANEL_WIDTH, top: height - place.bottom - panelHeight, width: PANEL_WIDTH, height: panelHeight };
}

// Where each item's tag goes (null: no frame), relative to the inside of its
// first frame, within the 2px border, as CSS places the frame's child.
// The place the look asks for is just above the frame at its left edge; a tag
// that would cover another frame, another tag or the panel slides along its
// frame, above it and then below it, to the nearest place that covers nothing,
// or else sits beside the frame.
export function tagPlaces(
  items: ReviewItem[],
  width: number,
  height: number,
  panel: Rect | null,
  tagWidth: (label: string) => number,
): ({ left: number; top: number } | null)[] {
  const frames = items.flatMap((it) => it.boxes.map(frameOf));
  const taken: Rect[] = [...frames, ...(panel ? [panel] : [])];
  return items.map((it) => {
    if (it.boxes.length === 0) return null;
    const f = frameOf(it.boxes[0]);
    const w = tagWidth(kindInfo(it.kind).label);
    const h = TAG_HEIGHT;
    const home = { left: f.left - 2, top: f.top - 2 - h };
    const fits = (r: Rect) =>
      r.left >= 0 && r.top >= 0 && r.left + r.width <= width && r.top + r.height <= height && !taken.some((o) => overlaps(r, o));
    let chosen: Rect | null = null;
    for (const top of [home.top, f.top + f.height + 2]) {
      const band = { left: 0, top, width, height: h };
      // Against the frame's either end, at the window's edges, and next to
      // whatever is in the way.
      const xs = [home.left, f.left + f.width + 2 - w, 0, width - w];
      for (const o of taken) {
        if (!overlaps(band, o)) continue;
        xs.push(o.left + o.width + 1, o.left - 1 - w);
      }
      const near = xs
        .filter((x) => x < f.left + f.width && x + w > f.left)
        .sort((a, b) => Math.abs(a - home.left) - Math.abs(b - home.left));
      chosen = near.map((left) => ({ left, top, width: w, height: h })).find(fits) ?? null;
      if (chosen) break;
    }
    // Then beside the frame, on its own line: after it, or before it.
    const middle = Math.max(0, Math.min(f.top + Math.round((f.height - h) / 2), height - h));
    chosen ??=
      [f.left + f.width + 2, f.left - 2 - w].map((left) => ({ left, top: middle, width: w, height: h })).find(fits) ?? null;
    // Nowhere free: the usual place, on the screen.
    chosen ??= {
      left: Math.max(0, Math.min(home.left, width - w)),
      top: Math.max(0, home.top),
      width: w,
      height: h,
    };
    taken.push(chosen);
    return { left: chosen.left - f.left - FRAME_BORDER, top: chosen.top - f.top - FRAME_BORDER };
  });
}

// A tag's width before it has been drawn: generous for 12px semi-bold text.
export function estimatedTagWidth(label: string): number {
  return Math.ceil(Array.from(label).length * 7.5) + 12;
}

export function kindsPresent(items: ReviewItem[]) {
  return KINDS.filter((k) => items.some((it) => it.kind === k.kind));
}
