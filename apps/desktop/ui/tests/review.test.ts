import { describe, expect, it } from 'vitest';
import { excerpt, kindsPresent, panelPlace, parseReview, warnings, type ReviewItem } from '../src/faces/review';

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
    [[{ x: 300, y: 880, width: 50, height: 20 }], { left: 300, top: 900 - 360 }],
  ])('places itself under the first box, inside the window', (boxes, want) => {
    expect(panelPlace([item('examen', 'x', 0, 1), item('examen', 'y', 0, 1, { boxes })], 1440, 900)).toEqual(want);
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
