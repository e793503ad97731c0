// The browser checks against the real application: starts the `zentar` binary
// given as the first argument (a test build, over the stand-in desktop, with
// temporary HOME and XDG folders), runs check.mjs on its windows' addresses,
// then ends it through SIGTERM. Exit status 77 (counted as skipped by CTest)
// when Debian's chromium is missing.
import { spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { access, chmod, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { constants } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const chromium = process.env.CHROMIUM ?? '/usr/bin/chromium';
try {
  await access(chromium, constants.X_OK);
} catch {
  console.log(`SKIPPED: ${chromium} is missing; the browser checks need Debian's chromium package`);
  process.exit(77);
}
const exe = process.argv[2];
if (!exe) {
  console.error('usage: node browser/app.mjs <path of the zentar executable>');
  process.exit(2);
}

const home = await mkdtemp(join(tmpdir(), 'zentar-pages-'));
await mkdir(join(home, 'run'), { recursive: true });
await chmod(join(home, 'run'), 0o700);
// A recording for the chooser to answer: one second of silence as 16 kHz mono WAV.
const fixture = join(home, 'consulta.wav');
{
  const samples = 16000;
  const wav = Buffer.alloc(44 + samples * 2);
  wav.write('RIFF', 0); wav.writeUInt32LE(36 + samples * 2, 4); wav.write('WAVE', 8);
  wav.write('fmt ', 12); wav.writeUInt32LE(16, 16); wav.writeUInt16LE(1, 20); wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(16000, 24); wav.writeUInt32LE(32000, 28); wav.writeUInt16LE(2, 32); wav.writeUInt16LE(16, 34);
  wav.write('data', 36); wav.writeUInt32LE(samples * 2, 40);
  await writeFile(fixture, wav);
}

const env = { ...process.env };
delete env.DISPLAY;
delete env.WAYLAND_DISPLAY;
Object.assign(env, {
  HOME: home,
  XDG_CONFIG_HOME: join(home, 'c'),
  XDG_DATA_HOME: join(home, 'd'),
  XDG_RUNTIME_DIR: join(home, 'run'),
  ZENTAR_TEST_HOOKS: '1',
  ZENTAR_TEST_OPEN_FILE: fixture,
});
// The product server's stand-in on 127.0.0.1: every request recorded and
// refused (503), so nothing leaves the machine and the pages meet its errors.
const productRequests = [];
const product = createServer((req, res) => {
  productRequests.push(`${req.method} ${req.url}`);
  req.resume();
  res.writeHead(503, { 'Content-Type': 'application/json' });
  res.end('{"error":"stand-in"}');
});
await new Promise((resolve) => product.listen(0, '127.0.0.1', resolve));
env.ZENTAR_TEST_SERVER = `http://127.0.0.1:${product.address().port}`;

// Signed in (the session file alone, as "--entrar" does with no running copy):
// the dictionary and the templates belong to an account.
const signIn = spawnSync(exe, ['--entrar', 'medica@example.co'], { env, input: 'token-de-prueba\n', encoding: 'utf8', timeout: 60000 });
if (signIn.status !== 0) {
  console.error(`sign-in failed (${signIn.status}): ${signIn.stderr}`);
  process.exit(1);
}

const app = spawn(exe, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
const lines = [];
const started = await new Promise((resolve) => {
  const timer = setTimeout(() => resolve(false), 60000);
  createInterface({ input: app.stdout }).on('line', (line) => {
    lines.push(line);
    if (lines.length === 3) { clearTimeout(timer); resolve(true); }
  });
  app.on('exit', () => { clearTimeout(timer); resolve(false); });
});

let status = 1;
if (!started) {
  console.error(`the application printed no addresses: ${JSON.stringify(lines)}`);
} else {
  const [main, bubble, review] = lines;
  const check = spawn(process.execPath, [fileURLToPath(new URL('./check.mjs', import.meta.url))], {
    env: { ...process.env, ZENTAR_MAIN_URL: main, ZENTAR_BUBBLE_URL: bubble, ZENTAR_REVIEW_URL: review, CHROMIUM: chromium },
    stdio: 'inherit',
  });
  status = await new Promise((resolve) => check.on('exit', (code) => resolve(code ?? 1)));
}
const ended = new Promise((resolve) => app.on('exit', (code, signal) => resolve({ code, signal })));
if (app.exitCode === null && app.signalCode === null) app.kill('SIGTERM');
const end = await Promise.race([ended, new Promise((r) => setTimeout(() => r(null), 30000))]);
if (!end) { app.kill('SIGKILL'); console.error('the application did not end within 30 s of SIGTERM'); status = 1; }
else if (end.code !== 0) { console.error(`the application ended with ${end.code ?? end.signal}`); status = status || 1; }
product.close();
console.log(`product server stand-in: ${productRequests.length} requests${productRequests.length ? ' (' + [...new Set(productRequests)].join(', ') + ')' : ''}`);
await rm(home, { recursive: true, force: true });
process.exit(status);
