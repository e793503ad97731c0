// Browser checks of the built pages in headless Chromium: every face rendered
// and screenshotted, no console error, nothing fetched from outside the origin,
// no serious or critical axe finding, every control reachable by keyboard, and
// the main window's first render time. Runs against ZENTAR_MAIN_URL (the real
// application's printed address) when set, otherwise against the stand-in core.
import { chromium } from 'playwright-core';
import { mkdir, readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { startStandIn } from './standin.mjs';

const out = fileURLToPath(new URL('./out/', import.meta.url));
const axeSource = await readFile(fileURLToPath(new URL('../node_modules/axe-core/axe.min.js', import.meta.url)), 'utf8');
await mkdir(out, { recursive: true });

const standIn = process.env.ZENTAR_MAIN_URL ? null : await startStandIn();
const base = process.env.ZENTAR_MAIN_URL ? new URL(process.env.ZENTAR_MAIN_URL).origin : `http://127.0.0.1:${standIn.port}`;
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox'] });
const failures = [];

async function openFace(label, size, colorScheme = 'light') {
  const context = await browser.newContext({ viewport: size, colorScheme });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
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
  // The application answers only a window's one-time address first (it sets the
  // window's cookie): ZENTAR_MAIN_URL, ZENTAR_BUBBLE_URL, ZENTAR_REVIEW_URL.
  const first = process.env[`ZENTAR_${label.toUpperCase()}_URL`];
  await page.goto(first ?? `${base}/?window=${label}`);
  return { context, page, problems };
}

async function axe(page, name) {
  await page.addScriptTag({ content: axeSource });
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

async function emit(name, payload, label) {
  if (!standIn) return;
  await fetch(`${base}/_emit/${encodeURIComponent(name)}?window=${label}`, { method: 'POST', body: JSON.stringify(payload) });
}

// Onboarding, walked through to the shell.
{
  const { context, page, problems } = await openFace('main', { width: 1100, height: 760 });
  await page.waitForSelector('.welcome');
  await page.screenshot({ path: out + 'onboarding.png' });
  await axe(page, 'onboarding');
  for (const label of ['Continuar', 'Omitir por ahora', 'Continuar', 'Continuar']) await page.getByRole('button', { name: label }).click();
  await page.getByRole('button', { name: 'Empezar a usar' }).click();
  await page.waitForSelector('.shell');
  await page.screenshot({ path: out + 'inicio.png' });
  await axe(page, 'inicio');
  await keyboard(page, 'inicio');
  for (const section of ['Grabaciones', 'Diccionario', 'Plantillas', 'Comandos de voz', 'Constancia de IA', 'Ajustes', 'Done su voz', 'Privacidad']) {
    await page.getByRole('navigation').getByRole('button', { name: section }).click();
    await page.waitForSelector('h1');
    await page.screenshot({ path: out + section.toLowerCase().replaceAll(' ', '-') + '.png', fullPage: true });
    await axe(page, section);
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
  // A recording started from the chooser.
  await page.getByRole('navigation').getByRole('button', { name: 'Grabaciones' }).click();
  await page.getByRole('button', { name: 'Elegir grabación…' }).click();
  await emit('grabacion', { kind: 'ready', file: 'consulta.m4a', seconds: 600, words: 1200, speakers: 2, stopped: null, done: 600 }, 'main');
  await page.getByText('2. Transcripción lista').waitFor();
  await page.screenshot({ path: out + 'grabaciones-lista.png', fullPage: true });
  await axe(page, 'grabaciones lista');
  failures.push(...problems.map((p) => 'main: ' + p));
  await context.close();
}

// First render of the main window, already onboarded.
{
  const { context, page, problems } = await openFace('main', { width: 1100, height: 760 });
  await page.waitForSelector('.shell');
  const ms = await page.evaluate(() => window.__firstRender - performance.getEntriesByType('navigation')[0].responseEnd);
  console.log(`first render of the main window: ${ms.toFixed(0)} ms after the page was served`);
  failures.push(...problems.map((p) => 'main: ' + p));
  await context.close();
}

// The dark appearance.
{
  const { context, page, problems } = await openFace('main', { width: 1100, height: 760 }, 'dark');
  await page.waitForSelector('.shell');
  await page.screenshot({ path: out + 'inicio-oscuro.png' });
  await axe(page, 'inicio oscuro');
  failures.push(...problems.map((p) => 'main dark: ' + p));
  await context.close();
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
  failures.push(...problems.map((p) => 'bubble: ' + p));
  await context.close();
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
  failures.push(...problems.map((p) => 'review: ' + p));
  await context.close();
}

await browser.close();
standIn?.close();
if (failures.length) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log('browser checks passed; screenshots in browser/out/');
