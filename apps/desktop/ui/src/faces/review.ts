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

export function panelPlace(items: ReviewItem[], width: number, height: number): PanelPlace {
  const withBox = items.find((it) => it.boxes.length > 0);
  if (!withBox) return { right: 24, bottom: 96 };
  const b = withBox.boxes[0];
  return {
    left: Math.max(8, Math.min(b.x, width - 468)),
    top: Math.min(b.y + b.height + 12, height - 360),
  };
}

export function kindsPresent(items: ReviewItem[]) {
  return KINDS.filter((k) => items.some((it) => it.kind === k.kind));
}
