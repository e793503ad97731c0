// Checks the shape of the built pages after every build: the shell, one module
// script under its size budget, one stylesheet whose font faces name exactly
// the font files built, and nothing inlined as a data: URL but the product mark.
import { readFileSync, readdirSync } from 'node:fs';
import { brotliCompressSync, constants } from 'node:zlib';
import { fileURLToPath } from 'node:url';

const dist = fileURLToPath(new URL('../dist/', import.meta.url));
const BUDGET = 250 * 1024;
const problems = [];
const files = readdirSync(dist + 'assets');
const scripts = files.filter((f) => f.endsWith('.js'));
const sheets = files.filter((f) => f.endsWith('.css'));
const fonts = files.filter((f) => /\.woff2?$/.test(f));
if (scripts.length !== 1) problems.push(`${scripts.length} module scripts`);
if (sheets.length !== 1) problems.push(`${sheets.length} stylesheets`);
if (files.length !== scripts.length + sheets.length + fonts.length) problems.push('unexpected assets');

const html = readFileSync(dist + 'index.html', 'utf8');
for (const f of [...scripts, ...sheets]) if (!html.includes(`/assets/${f}`)) problems.push(`index.html does not load ${f}`);

const css = readFileSync(dist + 'assets/' + sheets[0], 'utf8');
const named = new Set([...css.matchAll(/url\(\/assets\/([^)]+)\)/g)].map((m) => m[1]));
const faces = (css.match(/@font-face/g) ?? []).length;
if (faces !== 17) problems.push(`${faces} font faces`);
if (named.size !== fonts.length || fonts.some((f) => !named.has(f))) problems.push('font faces and font files differ');
if (css.includes('data:')) problems.push('a data: URL in the stylesheet');

const script = readFileSync(dist + 'assets/' + scripts[0]);
const inlined = (script.toString('utf8').match(/data:[a-z]+\/[a-z+.-]+[;,]/g) ?? []).filter((d) => d !== 'data:image/svg+xml,');
if (inlined.length) problems.push(`inlined ${inlined.join(' ')}`);
const brotli = brotliCompressSync(script, {
  params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22 },
}).length;
if (brotli >= BUDGET) problems.push(`module script ${brotli} bytes after brotli, over ${BUDGET}`);

if (problems.length) {
  console.error('pages: ' + problems.join('; '));
  process.exit(1);
}
console.log(`pages: module script ${script.length} bytes, ${brotli} after brotli; ${fonts.length} font files`);
