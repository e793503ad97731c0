import { describe, expect, it } from 'vitest';
import {
  TAG_HEIGHT, estimatedTagWidth, excerpt, frameOf, kindInfo, kindsPresent, overlaps, panelPlace, panelRect, parseReview, tagPlaces, warnings,
  type Box, type Rect, type ReviewItem,
} from '../src/faces/review';

const item = (kind: string, text: string, startChar: number, endChar: number, extra: Partial<ReviewItem> = {}): ReviewItem => ({
  kind, text, confusable: [], startChar, endChar, boxes: [], ...extra,
});

const flat = (segments: ReturnType<typeof excerpt>) =>
  segments.map((seg) => seg.map((p) => ('term' in p ? `[${p.term}]` : p.plain)).join('')).join(' … ');

describe('review excerpt', () => {
  it('shows a short text whole from its first non-blank character', () => {
    const text = '  ' + 'x'.repeat(438) + ' dolor.  ';
    expect(text.length).toBeLessThanOrEqual(450);
    const start = text.indexOf('dolor');
    expect(flat(excerpt(text, [item('enfermedad', 'dolor', start, start + 5)]))).toBe('x'.repeat(438) + ' [dolor].');
  });

  it('shows a text of exactly 450 characters whole', () => {
    const text = ' ' + 'a'.repeat(449);
    expect(flat(excerpt(text, [item('examen', 'a', 1, 2)]))).toBe('[a]' + 'a'.repeat(448));
  });

  it('keeps only the sentences holding a term in a longer text', () => {
    const s1 = 'Primera frase sin nada. ';
    const s2 = 'Segunda frase tampoco. ';
    const s3 = 'Tercera con ibuprofeno.';
    const text = s1 + s2 + s3 + ' ' + 'z'.repeat(451 - s1.length - s2.length - s3.length - 1);
    expect(Array.from(text).length).toBe(451);
    const at = text.indexOf('ibuprofeno');
    expect(flat(excerpt(text, [item('medicamento', 'ibuprofeno', at, at + 10)]))).toBe(' Tercera con [ibuprofeno].');
  });

  it('joins kept sentences with a separator and counts characters, not UTF-16 units', () => {
    const long = 'Ñ'.repeat(200) + '. ' + 'b'.repeat(200) + '. 😀 fiebre alta. ' + 'c'.repeat(60);
    const chars = Array.from(long);
    const fi = chars.join('').indexOf('fiebre');
    const start = Array.from(long.slice(0, fi)).length;
    const out = excerpt(long, [item('medicamento', 'Ñ', 0, 1), item('enfermedad', 'fiebre', start, start + 6)]);
    expect(flat(out)).toBe('[Ñ]' + 'Ñ'.repeat(199) + '. …  😀 [fiebre] alta.');
  });

  it('does not mark a term crossing a sentence end, and skips an overlapping item', () => {
    const text = 'a'.repeat(300) + '. dolor de cabeza. ' + 'b'.repeat(200);
    const s = text.indexOf('dolor');
    const segs = excerpt(text, [item('enfermedad', 'x', 295, 305), item('enfermedad', 'dolor de', s, s + 8), item('anatomia', 'de cabeza', s + 6, s + 15)]);
    expect(flat(segs)).toBe('a'.repeat(300) + '. …  [dolor de] cabeza.');
  });

  it('is empty for a blank text', () => {
    expect(excerpt('   ', [item('examen', 'x', 0, 1)])).toEqual([]);
  });
});

describe('review panel', () => {
  it.each([
    [[{ x: 1400, y: 100, width: 50, height: 20 }], { left: 972, top: 132 }],
    [[{ x: 2, y: 100, width: 50, height: 20 }], { left: 8, top: 132 }],
    // No room below: above the term and its tag, never over it.
    [[{ x: 300, y: 880, width: 50, height: 20 }], { left: 300, top: 880 - 24 - 12 - 360 }],
  ])('places itself under the first box, inside the window', (boxes, want) => {
    expect(panelPlace([item('examen', 'x', 0, 1), item('examen', 'y', 0, 1, { boxes })], 1440, 900)).toEqual(want);
  });

  // Terms on three lines 22 px apart.
  const lines = [
    item('medicamento', 'a', 0, 1, { boxes: [{ x: 260, y: 300, width: 70, height: 18 }] }),
    item('examen', 'b', 2, 3, { boxes: [{ x: 240, y: 322, width: 150, height: 18 }] }),
    item('procedimiento', 'c', 4, 5, { boxes: [{ x: 330, y: 344, width: 110, height: 18 }, { x: 0, y: 366, width: 40, height: 18 }] }),
  ];
  it.each([
    ['below the last framed line', 900, 360, { left: 260, top: 366 + 18 + 12 }],
    ['with its measured height', 900, 200, { left: 260, top: 396 }],
    ['above the first line and its tags when there is no room below', 560, 200, { left: 260, top: 300 - 24 - 12 - 200 }],
    ['on the larger side, below, inside the window, when neither has room', 900, 700, { left: 260, top: 900 - 700 }],
    ['on the larger side, above, inside the window, when neither has room', 500, 360, { left: 260, top: 0 }],
  ])('with terms on several lines goes %s', (_what, height, panelHeight, want) => {
    expect(panelPlace(lines, 1440, height, panelHeight)).toEqual(want);
  });

  it('covers no frame whenever there is room on one side', () => {
    for (const height of [400, 560, 900, 1200]) {
      const place = panelPlace(lines, 1440, height, 200);
      const panel = panelRect(place, 1440, height, 200);
      expect(lines.flatMap((it) => it.boxes.map(frameOf)).filter((f) => overlaps(panel, f))).toEqual([]);
    }
  });

  it('anchors bottom right when no item has a box', () => {
    expect(panelPlace([item('examen', 'x', 0, 1)], 1440, 900)).toEqual({ right: 24, bottom: 96 });
  });

  it('warns once per term and names the kind to confirm', () => {
    const w = warnings([
      item('medicamento', 'Losartán', 0, 1, { confusable: ['Valsartán'] }),
      item('medicamento', 'losartán', 0, 1, { confusable: ['Valsartán'] }),
      item('examen', 'TAC', 0, 1, { confusable: ['TAR', 'TAS'] }),
      item('anatomia', 'codo', 0, 1, { confusable: ['cono'] }),
      item('enfermedad', 'gripa', 0, 1),
    ]);
    expect(w).toEqual([
      { term: 'Losartán', rest: ' se confunde con: Valsartán. Confirme el medicamento.' },
      { term: 'TAC', rest: ' se confunde con: TAR, TAS. Confirme el examen.' },
      { term: 'codo', rest: ' se confunde con: cono. Confirme el procedimiento.' },
    ]);
  });

  it('lists the kinds present in legend order, and reads bad payloads as empty', () => {
    expect(kindsPresent([item('procedimiento', 'a', 0, 1), item('medicamento', 'b', 0, 1)]).map((k) => k.label))
      .toEqual(['Medicamento', 'Procedimiento']);
    expect(parseReview(null).items).toEqual([]);
    expect(parseReview({ text: 'x', items: [{ kind: 'examen', boxes: [null, { x: 1 }] }] }).items[0].boxes)
      .toEqual([{ x: 1, y: 0, width: 0, height: 0 }]);
  });
});

describe('review tags', () => {
  const width = (label: string) => estimatedTagWidth(label);
  // Each tag back in window pixels, from its place inside its first frame.
  const absolute = (items: ReviewItem[], places: ReturnType<typeof tagPlaces>): Rect[] =>
    items.flatMap((it, i) => {
      const p = places[i];
      if (!p) return [];
      const f = frameOf(it.boxes[0]);
      return [{ left: f.left + 2 + p.left, top: f.top + 2 + p.top, width: width(kindInfo(it.kind).label), height: TAG_HEIGHT }];
    });
  const box = (x: number, y: number, w = 60): Box => ({ x, y, width: w, height: 18 });

  it('sits just above its frame, 2 px up and 2 px left, when nothing is in the way', () => {
    const items = [item('examen', 'x', 0, 1, { boxes: [box(200, 300)] }), item('examen', 'y', 0, 1)];
    expect(tagPlaces(items, 1440, 900, null, width)).toEqual([{ left: -4, top: -(2 + TAG_HEIGHT + 2) }, null]);
  });

  it.each<[string, Box[][], Rect | null]>([
    ['a term under another term', [[box(200, 300, 80)], [box(190, 322, 150)]], null],
    ['a term under two terms', [[box(100, 300, 200)], [box(320, 300, 200)], [box(250, 322, 100)]], null],
    ['three lines', [[box(260, 300, 70)], [box(420, 300, 150)], [box(240, 322, 150)], [box(420, 322, 70)], [box(520, 322, 60)], [box(330, 344, 110)]], null],
    ['a line under the panel', [[box(300, 300, 100)]], { left: 250, top: 260, width: 440, height: 38 }],
    ['terms against the window edge', [[box(0, 0, 50)], [box(1400, 2, 40)]], null],
  ])('covers no frame, tag or panel: %s', (_what, boxes, panel) => {
    const items = boxes.map((b, i) => item(['examen', 'procedimiento', 'anatomia'][i % 3], String(i), 0, 1, { boxes: b }));
    const tags = absolute(items, tagPlaces(items, 1440, 900, panel, width));
    const frames = items.flatMap((it) => it.boxes.map(frameOf));
    for (const [i, t] of tags.entries()) {
      expect(frames.filter((f) => overlaps(t, f)), `tag ${i}`).toEqual([]);
      expect(tags.filter((u, j) => j !== i && overlaps(t, u)), `tag ${i}`).toEqual([]);
      if (panel) expect(overlaps(t, panel), `tag ${i}`).toBe(false);
      expect(t.left >= 0 && t.top >= 0 && t.left + t.width <= 1440 && t.top + t.height <= 900, `tag ${i} on the screen`).toBe(true);
    }
  });

  it('slides along its frame to the nearest free place', () => {
    // A term just above the left end of the second line's term: the tag moves
    // right past it, staying over its own frame.
    const items = [item('examen', 'a', 0, 1, { boxes: [box(200, 300, 40)] }), item('examen', 'b', 0, 1, { boxes: [box(200, 322, 200)] })];
    const [, t] = absolute(items, tagPlaces(items, 1440, 900, null, width));
    expect(t.top).toBe(322 - 2 - 2 - TAG_HEIGHT);
    expect(t.left).toBe(200 - 3 + 40 + 6 + 1);
  });
});
