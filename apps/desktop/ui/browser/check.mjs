// Browser checks of the built pages in headless Chromium: every face rendered
// and screenshotted, no console error, nothing fetched from outside the origin,
// no serious or critical axe finding, every control reachable by keyboard, the
// page policy's script hashes, and the main window's first render time. Runs
// against the real application when ZENTAR_MAIN_URL (and the bubble's and
// review's addresses) are set, as browser/app.mjs does for the CTest test
// "pages.browser"; otherwise against the stand-in core (npm run browser).
import { chromium } from 'playwright-core';
import { createHash } from 'node:crypto';
import { mkdir, readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { startStandIn } from './standin.mjs';

const out = fileURLToPath(new URL('./out/', import.meta.url));
const axeSource = await readFile(fileURLToPath(new URL('../node_modules/axe-core/axe.min.js', import.meta.url)), 'utf8');
await mkdir(out, { recursive: true });

const standIn = process.env.ZENTAR_MAIN_URL ? null : await startStandIn();
const base = process.env.ZENTAR_MAIN_URL ? new URL(process.env.ZENTAR_MAIN_URL).origin : `http://127.0.0.1:${standIn.port}`;
const real = Boolean(process.env.ZENTAR_MAIN_URL);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const failures = [];

// One browser context per window label: the application answers a window's
// one-time address once (ZENTAR_MAIN_URL, ZENTAR_BUBBLE_URL, ZENTAR_REVIEW_URL)
// and sets that window's cookie, which every later page of the label reuses.
const contexts = new Map();
// The page under check: on a step that fails, its screenshot and what it logged.
let current = null;
async function failed(e) {
  console.error(String(e?.message ?? e).split('\n')[0]);
  if (current) {
    console.error(current.problems.join('\n'));
    await current.page.screenshot({ path: out + 'failed-' + current.label + '.png', fullPage: true }).catch(() => {});
    console.error(`screenshot: browser/out/failed-${current.label}.png`);
  }
  await browser.close().catch(() => {});
  standIn?.close();
  process.exit(1);
}
process.on('unhandledRejection', failed);
process.on('uncaughtException', failed);
async function contextOf(label, size) {
  if (contexts.has(label)) return { context: contexts.get(label), first: null };
  const context = await browser.newContext({ viewport: size });
  context.setDefaultTimeout(20000);
  contexts.set(label, context);
  return { context, first: process.env[`ZENTAR_${label.toUpperCase()}_URL`] ?? null };
}

async function openFace(label, size, colorScheme = 'light') {
  const { context, first } = await contextOf(label, size);
  const page = await context.newPage();
  await page.setViewportSize(size);
  await page.emulateMedia({ colorScheme });
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()} (${m.location().url})`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('request', (r) => { if (!r.url().startsWith(base) && !r.url().startsWith('data:') && !r.url().startsWith('blob:')) problems.push(`outside request: ${r.url()}`); });
  await page.addInitScript(() => {
    new MutationObserver((_, obs) => {
      if (document.querySelector('.shell, .welcome, .bubble, .review')) {
        window.__firstRender = performance.now();
        obs.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  current = { page, problems, label };
  const response = await page.goto(first ?? `${base}/?window=${label}`);
  if (!response?.ok()) failures.push(`${label}: the page answered ${response?.status()}`);
  return { context, page, problems };
}

async function axe(page, name) {
  // Through the debugging protocol: the page's policy rightly refuses inline scripts.
  if (!(await page.evaluate(() => Boolean(window.axe)))) await page.evaluate(axeSource);
  const result = await page.evaluate(async () => (await window.axe.run(document)).violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.length })));
  const bad = result.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  if (bad.length) failures.push(`${name}: axe ${JSON.stringify(bad)}`);
}

async function keyboard(page, name) {
  const controls = await page.$$eval('button:not([disabled]), input:not([disabled]):not([tabindex="-1"]), select:not([disabled]), textarea:not([disabled]), [tabindex="0"]', (l) => l.length);
  const reached = new Set();
  for (let i = 0; i < controls + 5; i++) {
    await page.keyboard.press('Tab');
    reached.add(await page.evaluate(() => {
      const el = document.activeElement;
      return el ? el.outerHTML.slice(0, 80) + Array.from(el.parentNode?.children ?? []).indexOf(el) : '';
    }));
  }
  if (reached.size < controls) failures.push(`${name}: keyboard reached ${reached.size} of ${controls} controls`);
}

// The focus ring of every focusable control of the page against what lies
// behind it (the nearest painted ancestor): at least 3:1.
async function focusRings(page, name) {
  const low = await page.evaluate(() => {
    const rgb = (c) => (c.match(/[\d.]+/g) ?? []).map(Number);
    const lum = ([r, g, b]) => {
      const f = (v) => ((v /= 255) <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    const contrast = (a, b) => {
      const [lo, hi] = [lum(a), lum(b)].sort((x, y) => x - y);
      return (hi + 0.05) / (lo + 0.05);
    };
    const behind = (el) => {
      for (let e = el.parentElement; e; e = e.parentElement) {
        const c = rgb(getComputedStyle(e).backgroundColor);
        if (c.length === 3 || (c.length === 4 && c[3] === 1)) return c.slice(0, 3);
      }
      return [255, 255, 255];
    };
    const out = [];
    for (const el of document.querySelectorAll('button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex="0"]')) {
      el.focus({ focusVisible: true });
      if (document.activeElement !== el) continue;
      const style = getComputedStyle(el);
      if (style.outlineStyle === 'none' || parseFloat(style.outlineWidth) < 2) { out.push(`${el.outerHTML.slice(0, 60)}: no focus ring`); continue; }
      const ratio = contrast(rgb(style.outlineColor).slice(0, 3), behind(el));
      if (ratio < 3) out.push(`${el.outerHTML.slice(0, 60)}: focus ring ${ratio.toFixed(2)}:1`);
    }
    document.activeElement?.blur();
    return out;
  });
  failures.push(...low.map((l) => `${name}: ${l}`));
}

// An event pushed to one window: through the stand-in core's /_emit, or the
// test build's "test_emit" command, called with the main window's cookie.
async function emit(name, payload, label) {
  if (!real) {
    await fetch(`${base}/_emit/${encodeURIComponent(name)}?window=${label}`, { method: 'POST', body: JSON.stringify(payload) });
    return;
  }
  const res = await contexts.get('main').request.post(`${base}/invoke/test_emit?window=main`, {
    headers: { Origin: base }, data: { label, event: name, payload },
  });
  if (!res.ok()) failures.push(`emit ${name} to ${label}: ${res.status()} ${await res.text()}`);
}

// The page's Content-Security-Policy lists the hash of every script the page
// serves, and nothing else.
async function scriptHashes(context, label) {
  const res = await context.request.get(`${base}/?window=${label}`);
  const policy = res.headers()['content-security-policy'] ?? '';
  const html = await res.text();
  const listed = new Set((policy.match(/'sha(256|384|512)-[^']+'/g) ?? []).map((h) => h.slice(1, -1)));
  const served = new Set();
  const sha = (text) => 'sha256-' + createHash('sha256').update(text).digest('base64');
  for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)) {
    const src = m[1].match(/\ssrc="([^"]+)"/)?.[1];
    const integrity = m[1].match(/\sintegrity="([^"]+)"/)?.[1];
    if (src) {
      const body = await (await context.request.get(new URL(src, base).href)).body();
      const hash = sha(body);
      if (integrity && integrity !== hash) failures.push(`${label}: integrity ${integrity} is not the served script's ${hash}`);
      served.add(hash);
    } else if (m[2].trim()) {
      served.add(sha(m[2]));
    }
  }
  if (real && !/script-src/.test(policy)) failures.push(`${label}: no script-src in the policy: ${policy}`);
  if (real && listed.size === 0) failures.push(`${label}: the policy lists no script hash: ${policy}`);
  for (const h of listed) if (!served.has(h)) failures.push(`${label}: the policy's ${h} matches no served script`);
  for (const h of served) if (real && !listed.has(h)) failures.push(`${label}: the served script ${h} is not in the policy`);
  return { listed: listed.size, served: served.size };
}

// Onboarding, walked through to the shell.
{
  const { context, page, problems } = await openFace('main', { width: 1100, height: 760 });
  await page.waitForSelector('.welcome');
  const hashes = await scriptHashes(context, 'main');
  console.log(`script hashes: ${hashes.listed} in the policy, ${hashes.served} served`);
  await page.screenshot({ path: out + 'onboarding.png' });
  await keyboard(page, 'onboarding');
  await axe(page, 'onboarding');
  await page.getByRole('button', { name: 'Continuar' }).click();
  await page.getByRole('button', { name: 'Omitir por ahora' }).click();
  await page.getByRole('heading', { name: 'Motor de voz' }).waitFor();
  // The engine's readiness comes as a "dictation" event, as the dictation sends it.
  if (real && (await page.getByRole('button', { name: 'Continuar' }).isDisabled())) {
    console.log('onboarding: the engine was not ready; its readiness pushed as an event');
    await emit('dictation', { kind: 'engineReady', name: 'GPT-4o Transcribe' }, 'main');
  }
  for (const label of ['Continuar', 'Continuar']) await page.getByRole('button', { name: label }).click();
  await page.getByRole('button', { name: 'Empezar a usar' }).click();
  await page.waitForSelector('.shell');
  await page.screenshot({ path: out + 'inicio.png' });
  await axe(page, 'inicio');
  await keyboard(page, 'inicio');
  await focusRings(page, 'inicio');
  // Every section the navigation offers ("Done su voz" only with an account).
  const sections = await page.getByRole('navigation').getByRole('button').allInnerTexts();
  for (const needed of ['Grabaciones', 'Diccionario', 'Plantillas', 'Comandos de voz', 'Constancia de IA', 'Ajustes', 'Privacidad'])
    if (!sections.includes(needed)) failures.push(`main: no section ${needed} in ${sections}`);
  console.log(`sections: ${sections.join(', ')}`);
  for (const section of sections.filter((s) => s !== 'Inicio')) {
    await page.getByRole('navigation').getByRole('button', { name: section }).click();
    await page.waitForSelector('h1');
    await page.screenshot({ path: out + section.toLowerCase().replaceAll(' ', '-') + '.png', fullPage: true });
    await axe(page, section);
    await keyboard(page, section);
    await focusRings(page, section);
  }
  // Dictionary and templates edited and saved.
  await page.getByRole('navigation').getByRole('button', { name: 'Diccionario' }).click();
  await page.getByLabel('Se escribe').fill('Cañas');
  await page.getByRole('button', { name: 'Agregar' }).click();
  await page.getByText('Guardado. Se usa desde el próximo dictado.').waitFor();
  await page.getByRole('navigation').getByRole('button', { name: 'Plantillas' }).click();
  await page.getByRole('button', { name: 'Empezar con un ejemplo' }).click();
  await page.getByRole('button', { name: 'Guardar plantilla' }).click();
  await page.getByText('Guardada. Ya puede usarla al dictar.').waitFor();
  // A long text typed from a ready transcript: its messages count words.
  await page.getByRole('navigation').getByRole('button', { name: 'Grabaciones' }).click();
  await page.getByRole('heading', { name: 'Grabaciones' }).waitFor();
  await emit('grabacion', { kind: 'ready', file: 'consulta.m4a', seconds: 600, words: 4500, speakers: 0, stopped: null, done: 600 }, 'main');
  await page.getByText('2. Transcripción lista').waitFor();
  for (const [event, text] of [
    [{ kind: 'longProgress', written: 1500, total: 4500 }, 'Escribiendo: 1.500 de 4.500 palabras (33 %). No use el teclado ni el ratón hasta que termine.'],
    [{ kind: 'longPaused', written: 1500, total: 4500, reason: 'focusMoved' }, /^Se detuvo en la palabra 1\.500 de 4\.500 porque cambió la ventana\./],
    [{ kind: 'longDone', total: 4500 }, 'Listo: se escribieron las 4.500 palabras.'],
  ]) {
    await emit('dictation', event, 'main');
    await page.getByText(text).waitFor();
    if (event.kind === 'longPaused') await page.screenshot({ path: out + 'grabaciones-escritura.png', fullPage: true });
  }
  await axe(page, 'grabaciones escritura');
  await emit('grabacion', { kind: 'idle' }, 'main');
  await page.getByText('2. Transcripción lista').waitFor({ state: 'detached' });
  // A recording started from the chooser.
  if (real) await page.getByLabel('Identificar quién habla').uncheck();
  await page.getByRole('button', { name: 'Elegir grabación…' }).click();
  if (real) {
    // The chooser answers the fixture (ZENTAR_TEST_OPEN_FILE) and the job runs
    // against the product server's stand-in, which answers 503: the job must
    // reach its transcribing step or end with the Spanish reason, never hang.
    const started = page.getByText(/^2\. Transcri/);
    const ended = page.getByText('No se pudo transcribir');
    await started.or(ended).first().waitFor();
    if (await ended.isVisible()) {
      const text = await page.getByRole('alert').first().innerText();
      console.log(`recording: the job ran and ended with «${text}»`);
      if (!text.trim()) failures.push('recording ended without a reason');
    } else {
      console.log(`recording: ${await started.first().innerText()}`);
    }
    await page.screenshot({ path: out + 'grabaciones-iniciada.png', fullPage: true });
    await axe(page, 'grabaciones iniciada');
  } else {
    await emit('grabacion', { kind: 'ready', file: 'consulta.m4a', seconds: 600, words: 1200, speakers: 2, stopped: null, done: 600 }, 'main');
    await page.getByText('2. Transcripción lista').waitFor();
    await page.screenshot({ path: out + 'grabaciones-lista.png', fullPage: true });
    await axe(page, 'grabaciones lista');
  }
  failures.push(...problems.map((p) => 'main: ' + p));
  await page.close();
}

// First render of the main window, already onboarded.
{
  const { context, page, problems } = await openFace('main', { width: 1100, height: 760 });
  await page.waitForSelector('.shell');
  const ms = await page.evaluate(() => window.__firstRender - performance.getEntriesByType('navigation')[0].responseEnd);
  console.log(`first render of the main window: ${ms.toFixed(0)} ms after the page was served`);
  failures.push(...problems.map((p) => 'main: ' + p));
  await page.close();
}

// The dark appearance, every section.
{
  const { context, page, problems } = await openFace('main', { width: 1100, height: 760 }, 'dark');
  await page.waitForSelector('.shell');
  await page.screenshot({ path: out + 'inicio-oscuro.png' });
  await axe(page, 'inicio oscuro');
  await focusRings(page, 'inicio oscuro');
  const sections = await page.getByRole('navigation').getByRole('button').allInnerTexts();
  for (const section of sections.filter((s) => s !== 'Inicio')) {
    await page.getByRole('navigation').getByRole('button', { name: section }).click();
    await page.getByRole('heading', { level: 1 }).first().waitFor();
    await axe(page, section + ' oscuro');
    await focusRings(page, section + ' oscuro');
  }
  await page.screenshot({ path: out + 'ultima-seccion-oscuro.png', fullPage: true });
  failures.push(...problems.map((p) => 'main dark: ' + p));
  await page.close();
}

// Bubble and review overlay, drawn from events.
{
  const { context, page, problems } = await openFace('bubble', { width: 420, height: 76 });
  await page.waitForSelector('.bubble');
  await page.waitForTimeout(300);
  await emit('dictation', { kind: 'listening', device: 'Micrófono USB' }, 'bubble');
  await emit('dictation', { kind: 'level', value: 0.12 }, 'bubble');
  await page.waitForSelector('.bubble[data-visible="true"]');
  await page.screenshot({ path: out + 'bubble.png', omitBackground: true });
  await axe(page, 'bubble');
  await keyboard(page, 'bubble');
  // A chooser asked from the bubble: refused with the permission table's words,
  // as an answer (no failed request in the console).
  const refused = await page.evaluate(async () => {
    const r = await fetch('/invoke/open_file_dialog?window=bubble', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ title: 'x', filters: [], name: null }),
    });
    return { status: r.status, body: await r.json() };
  });
  if (refused.status !== 200 || refused.body.error !== 'Command open_file_dialog not allowed by ACL')
    failures.push(`bubble: a chooser was not refused as the table says: ${JSON.stringify(refused)}`);
  failures.push(...problems.map((p) => 'bubble: ' + p));
  await page.close();
}
{
  const { context, page, problems } = await openFace('review', { width: 1440, height: 900 });
  await page.waitForSelector('.review');
  await page.waitForTimeout(300);
  await emit('review', {
    text: 'Se inicia losartán 50 mg por hipertensión arterial.',
    items: [
      { kind: 'medicamento', text: 'losartán', confusable: ['valsartán'], startChar: 10, endChar: 18, boxes: [{ x: 200, y: 300, width: 70, height: 18 }] },
      { kind: 'enfermedad', text: 'hipertensión arterial', confusable: [], startChar: 29, endChar: 50, boxes: [{ x: 330, y: 300, width: 150, height: 18 }] },
    ],
  }, 'review');
  await page.waitForSelector('.review-panel');
  await page.screenshot({ path: out + 'review.png', omitBackground: true });
  await axe(page, 'review');
  await keyboard(page, 'review');
  // Terms on three lines of 22 px, the second line's under the first's: the
  // panel covers no frame, no tag covers a frame, a tag or the panel, and the
  // panel's marked words stay inside its padding.
  const text = 'Se inicia losartán por hipertensión arterial; pide radiografía de tórax, ecografía de abdomen. Antecedente de apendicectomía.';
  const at = (term) => [Array.from(text.slice(0, text.indexOf(term))).length, Array.from(text.slice(0, text.indexOf(term))).length + Array.from(term).length];
  const term = (kind, t, boxes, confusable = []) => ({ kind, text: t, confusable, startChar: at(t)[0], endChar: at(t)[1], boxes });
  await emit('review', {
    text,
    items: [
      term('medicamento', 'losartán', [{ x: 260, y: 300, width: 70, height: 18 }], ['valsartán']),
      term('enfermedad', 'hipertensión arterial', [{ x: 420, y: 300, width: 150, height: 18 }]),
      term('examen', 'radiografía de tórax', [{ x: 240, y: 322, width: 150, height: 18 }]),
      term('examen', 'ecografía', [{ x: 420, y: 322, width: 70, height: 18 }]),
      term('anatomia', 'abdomen', [{ x: 520, y: 322, width: 60, height: 18 }]),
      term('procedimiento', 'apendicectomía', [{ x: 330, y: 344, width: 110, height: 18 }]),
    ],
  }, 'review');
  await page.waitForFunction(() => document.querySelectorAll('.review-frame').length === 6);
  // The place is worked out again once the panel has been measured.
  await page.waitForFunction(() => {
    const p = document.querySelector('.review-panel');
    return p && p.getBoundingClientRect().height > 0 && Math.abs(p.getBoundingClientRect().height - (window.__lastPanel ?? -1)) < 0.5
      ? true : ((window.__lastPanel = p?.getBoundingClientRect().height), false);
  }, null, { polling: 100 });
  await page.screenshot({ path: out + 'review-tres-lineas.png', omitBackground: true });
  const geometry = await page.evaluate(() => {
    const r = (el) => el.getBoundingClientRect();
    const hit = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
    const frames = [...document.querySelectorAll('.review-frame')].map(r);
    const tags = [...document.querySelectorAll('.review-tag')].map(r);
    const panelEl = document.querySelector('.review-panel');
    const panel = r(panelEl);
    const pad = parseFloat(getComputedStyle(panelEl).paddingRight);
    const problems = [];
    frames.forEach((f, i) => { if (hit(panel, f)) problems.push(`the panel covers frame ${i}`); });
    tags.forEach((t, i) => {
      frames.forEach((f, j) => { if (hit(t, f)) problems.push(`tag ${i} covers frame ${j}`); });
      tags.forEach((u, j) => { if (j > i && hit(t, u)) problems.push(`tag ${i} covers tag ${j}`); });
      if (hit(t, panel)) problems.push(`tag ${i} covers the panel`);
    });
    if (panel.left < 0 || panel.top < 0 || panel.right > innerWidth || panel.bottom > innerHeight) problems.push('the panel leaves the window');
    for (const m of document.querySelectorAll('.review-panel .review-term'))
      for (const piece of m.getClientRects())
        if (piece.right > panel.right - pad + 0.5 || piece.left < panel.left + pad - 0.5) problems.push(`«${m.textContent}» runs past the panel's padding`);
    return problems;
  });
  failures.push(...geometry.map((g) => 'review on three lines: ' + g));
  await axe(page, 'review on three lines');
  failures.push(...problems.map((p) => 'review: ' + p));
  await page.close();
}

// The main window's address once more, in a browser without its cookie: the
// address served once, so a person gets the Spanish page saying so.
if (real) {
  const context = await browser.newContext({ viewport: { width: 900, height: 600 } });
  const page = await context.newPage();
  const problems = [];
  // Chromium notes the page's own refusal status (403) in the console; that
  // line is the answer asked for, anything else is a fault.
  page.on('console', (m) => {
    if (m.type() === 'error' && !(m.text().includes('status of 403') && m.location().url === process.env.ZENTAR_MAIN_URL))
      problems.push(`console: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('request', (r) => { if (!r.url().startsWith(base)) problems.push(`outside request: ${r.url()}`); });
  current = { page, problems, label: 'enlace-usado' };
  const response = await page.goto(process.env.ZENTAR_MAIN_URL);
  await page.getByRole('heading', { name: 'Este enlace ya se usó' }).waitFor();
  console.log(`a used address: ${response?.status()}, «${await page.title()}»`);
  await page.screenshot({ path: out + 'enlace-usado.png' });
  await axe(page, 'used address');
  failures.push(...problems.map((p) => 'used address: ' + p));
  await context.close();
}

for (const context of contexts.values()) await context.close();
await browser.close();
standIn?.close();
if (failures.length) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log('browser checks passed; screenshots in browser/out/');
