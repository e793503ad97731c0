// Reads the stylesheet itself: the focus ring must stand out (3:1) on every
// background that holds something focusable, in the light and the dark scheme.
import { describe, expect, it } from 'vitest';
import stylesheet from '../src/styles.css?raw';

const css = stylesheet.replace(/\/\*[\s\S]*?\*\//g, '');

// The declarations of every rule whose selector list names `selector`, later ones winning.
function rule(selector: string): Map<string, string> {
  const decls = new Map<string, string>();
  let found = false;
  for (const m of css.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    if (!m[1].split(',').map((x: string) => x.trim()).includes(selector)) continue;
    found = true;
    for (const d of m[2].split(';')) {
      const i = d.indexOf(':');
      if (i > 0) decls.set(d.slice(0, i).trim(), d.slice(i + 1).trim());
    }
  }
  if (!found) throw new Error(`no rule for ${selector}`);
  return decls;
}

type Scheme = 0 | 1;

// A colour value for one scheme, through var() and light-dark().
function resolve(value: string, scheme: Scheme, scope: string): string {
  const v = /^var\((--[\w-]+)\)$/.exec(value);
  if (v) return resolve(rule(scope).get(v[1]) ?? rule(':root').get(v[1])!, scheme, scope);
  const ld = /^light-dark\(([^,]+),([^)]+)\)$/.exec(value);
  if (ld) return resolve(ld[1 + scheme].trim(), scheme, scope);
  if (!/^#[0-9a-f]{3,6}$/i.test(value)) throw new Error(`not a colour: ${value}`);
  return value;
}

function luminance(hex: string): number {
  let h = hex.slice(1);
  if (h.length === 3) h = [...h].map((c) => c + c).join('');
  const [r, g, b] = [0, 2, 4].map((i) => {
    const c = parseInt(h.slice(i, i + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string): number {
  const [lo, hi] = [luminance(a), luminance(b)].sort((x, y) => x - y);
  return (hi + 0.05) / (lo + 0.05);
}

describe('focus ring', () => {
  it('computes contrast like WCAG', () => {
    expect(contrast('#000', '#fff')).toBeCloseTo(21, 5);
    expect(contrast('#1b4b8f', '#0b1f3a')).toBeLessThan(3);
  });

  // Each place holding controls, the background it paints.
  it.each(
    (['body', '.card', '.field', '.sidebar', '.welcome-head', '.welcome-foot'] as const).flatMap((where) =>
      ([0, 1] as Scheme[]).map((scheme) => [where, scheme === 0 ? 'light' : 'dark', scheme] as const),
    ),
  )('on %s (%s) has at least 3:1', (where, _name, scheme) => {
    const background = resolve(rule(where).get('background')!, scheme, where);
    const outline = /^2px solid (.+)$/.exec(rule(':focus-visible').get('outline')!)![1];
    const ring = resolve(outline, scheme, where);
    expect(contrast(ring, background)).toBeGreaterThanOrEqual(3);
  });
});
