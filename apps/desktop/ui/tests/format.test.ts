import { describe, expect, it } from 'vitest';
import { countText, durationText, levelPercent, litBars, longDate, sizeText, tailText, headText } from '../src/format';

describe('formatting', () => {
  it.each([
    [0, 0], [0.075, 50], [0.3, 100], [0.9, 100], [-1, 0], [NaN, 0],
  ])('levelPercent(%s) = %s', (level, want) => expect(levelPercent(level)).toBe(want));

  it.each([
    [0.0027, 0], [0.012, 1], [0.048, 2], [0.108, 3], [0.192, 4], [0.3, 5], [2, 5],
  ])('litBars(%s) = %s', (level, want) => expect(litBars(level)).toBe(want));

  it.each([
    [0, 0, '0 de 0 MB (0 %)'],
    [524288, 1048576, '1 de 1 MB (50 %)'],
    [1048575, 1048576, '1 de 1 MB (99 %)'],
    [150 * 1048576, 300 * 1048576, '150 de 300 MB (50 %)'],
    [1000 * 1048576, 2765 * 1048576, '1.000 de 2.765 MB (36 %)'],
    [12345 * 1048576, 12345 * 1048576, '12.345 de 12.345 MB (100 %)'],
  ])('sizeText(%s, %s)', (done, total, want) => expect(sizeText(done, total)).toBe(want));

  it.each([
    [29, 'menos de 1 min'], [30, '1 min'], [1770, '30 min'], [3539, '59 min'],
    [3599, '1 h 00 min'], [3900, '1 h 05 min'], [36000, '10 h 00 min'],
  ])('durationText(%s) = %s', (s, want) => expect(durationText(s)).toBe(want));

  it('countText groups thousands the es-CO way', () => {
    expect(countText(12345)).toBe('12.345');
    expect(countText(1234567)).toBe('1.234.567');
    expect(countText(7)).toBe('7');
  });

  it('longDate names the month in Spanish', () => {
    expect(longDate(new Date(2026, 9, 4))).toBe('4 de octubre de 2026');
  });

  it('cuts texts by characters, not bytes', () => {
    const s = 'á'.repeat(111);
    expect(tailText(s, 110)).toBe('…' + 'á'.repeat(110));
    expect(tailText('á'.repeat(110), 110)).toBe('á'.repeat(110));
    expect(headText('x'.repeat(4001), 4000)).toBe('x'.repeat(4000) + '…');
    expect(headText('x'.repeat(4000), 4000)).toBe('x'.repeat(4000));
  });
});
