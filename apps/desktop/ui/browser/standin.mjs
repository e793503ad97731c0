// A stand-in core for the browser checks until the application binary exists:
// serves dist/ and speaks the page bridge (POST /invoke, SSE /events) on
// 127.0.0.1 with scripted answers. POST /_emit/<event>?window=<label> pushes an
// event to the pages, for the checks only.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const dist = fileURLToPath(new URL('../dist/', import.meta.url));
const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff' };

function mainOnly(command, label) {
  if (label !== 'main') throw `Command ${command} not allowed by ACL`;
  return null;
}

export function makeCore() {
  const state = {
    settings: { onboarded: false, voiceDonation: true, advancedSpelling: true, specialty: 'medicina' },
    dictionary: [{ spoken: 'su luaga', written: 'Zuluaga' }],
    templates: [],
    job: { kind: 'idle' },
    summary: { kind: 'idle' },
  };
  const commands = {
    app_info: () => ({ name: 'Quenlar', version: '0.1.2' }),
    get_settings: () => state.settings,
    set_specialty: (a) => { state.settings.specialty = a.specialty; return null; },
    set_advanced_spelling: (a) => { state.settings.advancedSpelling = a.on; return null; },
    finish_onboarding: () => { state.settings.onboarded = true; return null; },
    dictation_paused: () => false,
    engine_status: () => ({ kind: 'engineReady', name: 'GPT-4o Transcribe' }),
    spelling_state: () => 'ready',
    update_state: () => ({ kind: 'available', version: '0.1.3', notes: '' }),
    install_update: () => null,
    components_progress: () => ({}),
    test_microphone: () => null,
    open_microphone_settings: () => null,
    open_accessibility_settings: () => null,
    voice_commands: () => [
      { group: 'Puntuación', say: 'punto', writes: '.' },
      { group: 'Párrafos', say: 'nuevo párrafo', writes: 'Párrafo nuevo' },
    ],
    get_dictionary: () => state.dictionary,
    save_dictionary: (a) => (state.dictionary = a.entries.slice(0, 2000)),
    parse_dictionary: (a) => a.text.split('\n').filter((l) => l.trim()).map((l) => ({ spoken: '', written: l.trim() })),
    dictionary_text: (a) => '# Diccionario personal\n' + a.entries.map((e) => e.written).join('\n') + '\n',
    last_dictation: () => 'Paciente Zuluaga con fiebre.',
    get_templates: () => state.templates,
    save_templates: (a) => (state.templates = a.templates),
    arm_text: () => null,
    voice_status: () => ({ aceptado: true, desde: 1790000000, dictados: 12, borrado_pendiente: false }),
    voice_withdraw: () => ({ aceptado: false, desde: null, dictados: 0, borrado_pendiente: true }),
    recording_status: () => [state.job, state.summary],
    long_status: () => null,
    start_recording: () => null,
    recording_text: (a) => (a.which === 'resumen' ? 'Resumen.' : '[00:00:00] Hablante 1: Buenos días.'),
    save_recording: () => null,
    write_recording: () => null,
    start_summary: () => null,
    cancel_recording: () => null,
    cancel_summary: () => null,
    cancel_long: () => null,
    // The choosers are the main window's alone, as the permission table says.
    open_file_dialog: (a, label) => mainOnly('open_file_dialog', label) ?? '/tmp/consulta.m4a',
    save_file_dialog: (a, label) => mainOnly('save_file_dialog', label) ?? '/tmp/' + a.name,
  };
  return { state, commands };
}

export function startStandIn({ port = 0, core = makeCore() } = {}) {
  const streams = new Set();
  const send = (res, status, body) => {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const label = url.searchParams.get('window') ?? 'main';
    if (req.method === 'POST') {
      let body = '';
      for await (const chunk of req) body += chunk;
      const args = body ? JSON.parse(body) : {};
      if (url.pathname.startsWith('/_emit/')) {
        const name = decodeURIComponent(url.pathname.slice(7));
        for (const s of streams) if (s.label === label || !url.searchParams.has('window')) s.res.write(`event: ${name}\ndata: ${JSON.stringify(args)}\n\n`);
        return send(res, 200, { ok: null });
      }
      const name = decodeURIComponent(url.pathname.replace(/^\/invoke\//, ''));
      const fn = core.commands[name];
      if (!fn) return send(res, 400, { error: `unknown command ${name}` });
      try {
        return send(res, 200, { ok: (await fn(args, label)) ?? null });
      } catch (e) {
        // As the bridge answers a command's own refusal: 200 with the error.
        return send(res, 200, { error: String(e) });
      }
    }
    if (url.pathname === '/events') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      res.write(': open\n\n');
      const s = { label, res };
      streams.add(s);
      req.on('close', () => streams.delete(s));
      return;
    }
    let path = normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, '');
    if (path === '/' || path === '') path = '/index.html';
    try {
      const data = await readFile(join(dist, path));
      res.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' });
      res.end(data);
    } catch {
      const data = await readFile(join(dist, 'index.html'));
      res.writeHead(200, { 'Content-Type': types['.html'] });
      res.end(data);
    }
  });
  return new Promise((resolve) => {
    server.listen(port, '127.0.0.1', () => resolve({ server, core, port: server.address().port, close: () => { for (const s of streams) s.res.end(); server.close(); } }));
  });
}
