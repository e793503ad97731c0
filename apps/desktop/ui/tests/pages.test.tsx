import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke, listen } from '../src/bridge';
import { followEngine, followSpelling } from '../src/hooks';
import { Onboarding } from '../src/sections/Onboarding';
import { Plantillas } from '../src/sections/Plantillas';
import { Diccionario } from '../src/sections/Diccionario';
import { Grabaciones } from '../src/sections/Grabaciones';
import { MainFace, Inicio } from '../src/sections/Shell';
import { ReviewView } from '../src/faces/Review';
import { withFakeCore } from './fakeCore';
import { chooseFace } from '../src/face';

const fake = withFakeCore();

describe('page bridge', () => {
  it('posts commands for this window and unwraps ok and error', async () => {
    fake.core.handlers.app_info = () => ({ name: 'Quenlar', version: '0.1.2' });
    fake.core.handlers.save_dictionary = () => {
      throw 'Entre con su cuenta para guardar.';
    };
    await expect(invoke('app_info')).resolves.toEqual({ name: 'Quenlar', version: '0.1.2' });
    await expect(invoke('save_dictionary', { entries: [] })).rejects.toBe('Entre con su cuenta para guardar.');
    const call = fake.core.calls[0];
    expect(call.url).toBe('/invoke/app_info?window=main');
    expect(call.init).toMatchObject({ method: 'POST', credentials: 'same-origin', body: '{}' });
    expect((call.init.headers as Record<string, string>)['Content-Type']).toBe('application/json');
  });

  it.each([
    ['a command that says no', 200, 'No hay una actualización pendiente.'],
    ['a refusal of the bridge', 400, 'Command plugin:window|set_size not allowed by ACL'],
    ['a missing credential', 401, 'not authenticated'],
  ])('rejects with the error text of %s (status %i)', async (_what, status, text) => {
    vi.stubGlobal('fetch', async () => new Response(JSON.stringify({ error: text }), { status }));
    await expect(invoke('install_update')).rejects.toBe(text);
  });

  it('gives a Spanish sentence when the answer carries no error text', async () => {
    vi.stubGlobal('fetch', async () => new Response('demasiado', { status: 413 }));
    await expect(invoke('parse_dictionary', { text: 'x' })).rejects.toBe('El contenido es demasiado grande para enviarlo a Quenlar.');
    vi.stubGlobal('fetch', async () => {
      throw new TypeError('Failed to fetch');
    });
    await expect(invoke('app_info')).rejects.toBe('No se pudo comunicar con Quenlar.');
  });

  it('opens one event stream per page and resolves once it is open', async () => {
    const got: unknown[] = [];
    const off = await listen('spelling', (p) => got.push(['a', p]));
    await listen('update', (p) => got.push(['b', p]));
    expect(fake.core.streams()).toHaveLength(1);
    expect(fake.core.streams()[0].url).toBe('/events?window=main');
    fake.core.emit('spelling', 'ready');
    off();
    fake.core.emit('spelling', 'off');
    fake.core.emit('update', { kind: 'installing' });
    expect(got).toEqual([['a', 'ready'], ['b', { kind: 'installing' }]]);
  });

  it('subscribes before it queries, and a failed query keeps the initial state', async () => {
    const order: string[] = [];
    fake.core.handlers.engine_status = () => {
      order.push('query:' + fake.core.streams().length);
      throw 'falla';
    };
    function Probe() {
      return <p>{followEngine().kind}</p>;
    }
    render(<Probe />);
    await waitFor(() => expect(order).toEqual(['query:1']));
    expect(screen.getByText('engineLoading')).toBeTruthy();
    act(() => fake.core.emit('dictation', { kind: 'engineReady', name: 'Motor' }));
    expect(screen.getByText('engineReady')).toBeTruthy();
  });
});

describe('faces', () => {
  it.each([
    ['bubble', 'bubble', 'true'], ['review', 'review', 'true'], ['main', 'main', undefined], ['otra', 'main', undefined],
  ])('label %s shows the %s face', (label, face, floating) => {
    const el = document.createElement('html');
    expect(chooseFace(label, el)).toBe(face);
    expect(el.dataset.floating).toBe(floating);
  });
});

describe('lost event stream', () => {
  it('asks the current value again when the stream comes back', async () => {
    let state = 'starting';
    fake.core.handlers.spelling_state = () => state;
    function Probe() {
      return <p>{followSpelling()}</p>;
    }
    render(<Probe />);
    await screen.findByText('starting');
    state = 'ready';
    act(() => fake.core.streams()[0].reconnect());
    await screen.findByText('ready');
    expect(fake.core.named('spelling_state')).toHaveLength(2);
  });
});

describe('main window', () => {
  it('shows onboarding only when the settings say so, and the shell when they fail', async () => {
    fake.core.handlers.app_info = () => ({ name: 'Quenlar', version: '0.1.2' });
    fake.core.handlers.get_settings = () => {
      throw 'x';
    };
    render(<MainFace />);
    await screen.findByText('Versión 0.1.2');
    expect(screen.queryByText('Done su voz')).toBeNull();
    expect(document.documentElement.dataset.floating).toBeUndefined();
  });

  it('Inicio follows the hooks: paused card, notice, update download', async () => {
    fake.core.handlers.dictation_paused = () => true;
    fake.core.handlers.update_state = () => ({ kind: 'downloading', done: 0, total: 0 });
    render(<Inicio />);
    await screen.findByText('Atajo en pausa');
    expect(screen.getByText('Descargando la actualización: 0 de 0 MB (0 %)')).toBeTruthy();
    act(() => fake.core.emit('dictation', { kind: 'paused', paused: false }));
    expect(screen.queryByText('Atajo en pausa')).toBeNull();
    act(() => fake.core.emit('dictation', { kind: 'busy' }));
    expect(screen.getByText('Espere un momento: se está transcribiendo el dictado anterior.')).toBeTruthy();
    fireEvent.click(screen.getByText('Probar dictado'));
    expect(screen.queryByText('Probar dictado')).toBeNull();
    expect(screen.getByLabelText('Recuadro de prueba')).toBeTruthy();
  });

  it('offers a retry of the update only where one can succeed', async () => {
    const cases = [
      { state: { kind: 'unavailable', reason: 'Esta versión no puede comprobar actualizaciones.' }, retry: false },
      { state: { kind: 'failed', reason: 'No se pudo instalar la actualización (red). Puede intentarlo de nuevo.' }, retry: true },
    ];
    for (const c of cases) {
      fake.core.handlers.update_state = () => c.state;
      const { unmount } = render(<Inicio />);
      await screen.findByText(c.state.reason);
      expect(screen.queryByText('Intentar de nuevo') !== null).toBe(c.retry);
      unmount();
    }
  });
});

describe('onboarding', () => {
  const toStep2 = async () => {
    fireEvent.click(screen.getByText('Continuar'));
    fireEvent.click(await screen.findByText('Omitir por ahora'));
    await screen.findByRole('heading', { name: 'Motor de voz' });
  };

  it('keeps the engine step closed while the core says it is loading', async () => {
    fake.core.handlers.engine_status = () => ({ kind: 'engineLoading' });
    render(<Onboarding product="Quenlar" onDone={() => {}} />);
    await toStep2();
    await waitFor(() => expect(fake.core.named('engine_status')).toHaveLength(1));
    expect((screen.getByText('Continuar') as HTMLButtonElement).disabled).toBe(true);
    act(() => fake.core.emit('dictation', { kind: 'engineDownloading' }));
    expect((screen.getByText('Continuar') as HTMLButtonElement).disabled).toBe(false);
  });

  it('is not stuck when the engine status cannot be asked', async () => {
    fake.core.handlers.engine_status = () => {
      throw 'sin respuesta';
    };
    render(<Onboarding product="Quenlar" onDone={() => {}} />);
    await toStep2();
    await waitFor(() => expect((screen.getByText('Continuar') as HTMLButtonElement).disabled).toBe(false));
    expect(screen.getByText('Preparando…')).toBeTruthy();
  });

  it('writes the specialty only when leaving its step forward, and finishes', async () => {
    fake.core.handlers.engine_status = () => ({ kind: 'engineReady', name: 'Motor' });
    fake.core.handlers.set_specialty = () => null;
    fake.core.handlers.finish_onboarding = () => null;
    const done = vi.fn();
    render(<Onboarding product="Quenlar" onDone={done} />);
    await toStep2();
    await waitFor(() => expect((screen.getByText('Continuar') as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByText('Continuar'));
    fireEvent.click(await screen.findByLabelText(/Derecho/));
    fireEvent.click(screen.getByText('Atrás'));
    expect(fake.core.named('set_specialty')).toHaveLength(0);
    fireEvent.click(screen.getByText('Continuar'));
    fireEvent.click(await screen.findByText('Continuar'));
    await screen.findByText('Empezar a usar');
    expect(fake.core.named('set_specialty').map((c) => c.args)).toEqual([{ specialty: 'derecho' }]);
    fireEvent.click(screen.getByText('Empezar a usar'));
    await waitFor(() => expect(done).toHaveBeenCalledTimes(1));
  });

  it('a microphone test peaking at 0.01 heard no voice; a failed test offers the settings', async () => {
    fake.core.handlers.test_microphone = () => null;
    render(<Onboarding product="Quenlar" onDone={() => {}} />);
    fireEvent.click(screen.getByText('Continuar'));
    fireEvent.click(await screen.findByText('Probar micrófono'));
    await waitFor(() => expect(fake.core.named('test_microphone')).toHaveLength(1));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 5));
    });
    act(() => fake.core.emit('mic-test', { kind: 'done', peak: 0.01 }));
    expect(screen.getByText(/No se escuchó su voz/)).toBeTruthy();
    expect(screen.getByText('Omitir por ahora')).toBeTruthy();
    act(() => fake.core.emit('mic-test', { kind: 'failed', reason: 'denegado' }));
    expect(screen.getByText('Abrir la configuración del micrófono')).toBeTruthy();
  });

  const NO_MIC = 'No se encontró ningún micrófono. Conecte uno y vuelva a intentar.';
  const DENIED = /El sistema no dejó abrir el micrófono\. Permita el acceso al micrófono para Quenlar y vuelva a probar\./;
  it.each([
    ['no microphone at all', { kind: 'failed', reason: 'no microphone found', noDevice: true }, true],
    ['a refused microphone', { kind: 'failed', reason: 'access denied', noDevice: false }, false],
    ['a failure without a reason', { kind: 'failed' }, false],
  ])('a microphone test failing for %s says so', async (_what, event, missing) => {
    fake.core.handlers.test_microphone = () => null;
    render(<Onboarding product="Quenlar" onDone={() => {}} />);
    fireEvent.click(screen.getByText('Continuar'));
    fireEvent.click(await screen.findByText('Probar micrófono'));
    await waitFor(() => expect(fake.core.named('test_microphone')).toHaveLength(1));
    act(() => fake.core.emit('mic-test', event));
    await screen.findByRole('alert');
    expect(screen.queryByText(NO_MIC) !== null).toBe(missing);
    expect(screen.queryByText(DENIED) !== null).toBe(!missing);
    // Permissions do not bring a microphone that is not there.
    expect(screen.queryByText('Abrir la configuración del micrófono') !== null).toBe(!missing);
    // A new run starts afresh.
    fireEvent.click(screen.getByText('Probar micrófono'));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });
});

describe('system settings buttons', () => {
  const INSTEAD = 'Este escritorio no tiene ese panel. Haga esto otro.';
  it.each([
    ['the microphone card', 'open_microphone_settings', 'Abrir la configuración del micrófono'],
    ['the accessibility help', 'open_accessibility_settings', 'Abrir Accesibilidad'],
  ])('%s says what to do where the pane does not exist', async (_where, command, button) => {
    fake.core.handlers.engine_status = () => ({ kind: 'permissionNeeded' });
    fake.core.handlers[command] = () => {
      throw INSTEAD;
    };
    render(<Inicio />);
    await screen.findByText('Abrir Accesibilidad');
    act(() => fake.core.emit('dictation', { kind: 'microphoneFailed', reason: 'x' }));
    fireEvent.click(await screen.findByText(button));
    await screen.findByText(INSTEAD);
    expect(fake.core.named(command)).toHaveLength(1);
    // Where the pane opens, nothing more is said.
    fake.core.handlers[command] = () => null;
    fireEvent.click(screen.getByText(button));
    await waitFor(() => expect(screen.queryByText(INSTEAD)).toBeNull());
  });
});

describe('templates', () => {
  it('shows the list the core saved and never reports a dropped template as saved', async () => {
    fake.core.handlers.get_templates = () => [{ name: 'nota', text: 'b' }];
    // The core drops a template whose name collides after its own normalisation.
    fake.core.handlers.save_templates = (a) => {
      const list = a.templates as { name: string; text: string }[];
      return list.filter((t) => t.name !== 'nota!');
    };
    render(<Plantillas />);
    await screen.findByText('«plantilla nota»');
    fireEvent.click(screen.getByText('Nueva plantilla'));
    fireEvent.change(screen.getByLabelText(/Nombre/), { target: { value: 'nota!' } });
    fireEvent.change(screen.getByLabelText('Texto'), { target: { value: 'texto' } });
    fireEvent.click(screen.getByText('Guardar plantilla'));
    await screen.findByText(/No se guardó la plantilla/);
    expect(screen.queryByText('Guardada. Ya puede usarla al dictar.')).toBeNull();
    expect(screen.queryByText('«plantilla nota!»')).toBeNull();
  });

  it('reports the name the core gave, and refuses a taken name before saving', async () => {
    fake.core.handlers.get_templates = () => [{ name: 'examen fisico', text: 'a' }];
    fake.core.handlers.save_templates = (a) =>
      (a.templates as { name: string; text: string }[]).map((t) => ({ ...t, name: t.name.replace(/^plantilla /, '') }));
    render(<Plantillas />);
    await screen.findByText('«plantilla examen fisico»');
    fireEvent.click(screen.getByText('Nueva plantilla'));
    fireEvent.change(screen.getByLabelText(/Nombre/), { target: { value: 'Examen Físico' } });
    fireEvent.change(screen.getByLabelText('Texto'), { target: { value: 'x' } });
    fireEvent.click(screen.getByText('Guardar plantilla'));
    await screen.findByText('Ya existe una plantilla con ese nombre.');
    expect(fake.core.named('save_templates')).toHaveLength(0);
    fireEvent.change(screen.getByLabelText(/Nombre/), { target: { value: 'plantilla alta' } });
    fireEvent.click(screen.getByText('Guardar plantilla'));
    await screen.findByText('Guardada con el nombre «alta». Ya puede usarla al dictar.');
    expect(screen.getByText('«plantilla alta»')).toBeTruthy();
  });
});

describe('dictionary', () => {
  it('counts the imported entries the core kept and names those lost at the limit', async () => {
    // The stand-in core keeps 5 entries where the real one keeps 2,000: the page
    // tells the loss from the lists alone.
    const old = Array.from({ length: 5 }, (_, i) => ({ spoken: '', written: `w${i}` }));
    fake.core.handlers.get_dictionary = () => old;
    fake.core.handlers.parse_dictionary = () => [
      { spoken: '', written: 'Cañas' },
      { spoken: '', written: 'cañas' },
      { spoken: '', written: 'Zuluaga' },
    ];
    fake.core.handlers.save_dictionary = (a) => {
      const seen = new Set<string>();
      const out = [];
      for (const e of a.entries as { spoken: string; written: string }[]) {
        const k = (e.spoken || e.written).toLowerCase();
        if (seen.has(k)) continue;
        seen.add(k);
        out.push(e);
      }
      return out.slice(0, 5);
    };
    const { container } = render(<Diccionario />);
    await screen.findByText('Mis palabras (5)');
    const input = container.querySelector('input[type=file]') as HTMLInputElement;
    const file = new File(['Cañas\ncañas\nZuluaga\n'], 'lista.txt', { type: 'text/plain' });
    fireEvent.change(input, { target: { files: [file] } });
    await screen.findByText(/Se importaron 2 entradas\./);
    expect(screen.getByText(/límite de 2\.000 palabras: se quitaron las más antiguas: «w3», «w4»\./)).toBeTruthy();
    expect(fake.core.named('parse_dictionary')[0].args).toEqual({ text: 'Cañas\ncañas\nZuluaga\n' });
  });

  it('fills the form from a word of the last dictation', async () => {
    fake.core.handlers.get_dictionary = () => [];
    fake.core.handlers.last_dictation = () => 'Dijo (Zuluaga), ...';
    render(<Diccionario />);
    fireEvent.click(await screen.findByText('Mostrar el último dictado'));
    fireEvent.click(await screen.findByText('(Zuluaga),'));
    expect((screen.getByLabelText('Se escribe') as HTMLInputElement).value).toBe('Zuluaga');
    expect((screen.getByLabelText(/Cuando el sistema entiende/) as HTMLInputElement).value).toBe('zuluaga');
    expect(screen.queryByRole('button', { name: '...' })).toBeNull();
  });
});

describe('recordings', () => {
  beforeEach(() => {
    fake.core.handlers.recording_status = () => [{ kind: 'idle' }, { kind: 'idle' }];
    fake.core.handlers.long_status = () => null;
    fake.core.handlers.components_progress = () => ({});
    fake.core.handlers.start_recording = () => null;
  });

  it('opens the chooser with every decoder format and starts with the options', async () => {
    fake.core.handlers.open_file_dialog = () => '/home/ana/audiencia.webm';
    render(<Grabaciones />);
    await waitFor(() => expect(fake.core.named('recording_status')).toHaveLength(1));
    fireEvent.click(screen.getByLabelText(/Identificar quién habla/));
    fireEvent.click(screen.getByText('Elegir grabación…'));
    await waitFor(() => expect(fake.core.named('start_recording')).toHaveLength(1));
    const dialog = fake.core.named('open_file_dialog')[0].args;
    expect(dialog.title).toBe('Elegir la grabación');
    expect((dialog.filters as { extensions: string[] }[])[0].extensions).toContain('opus');
    expect(fake.core.named('start_recording')[0].args).toEqual({ path: '/home/ana/audiencia.webm', speakers: false, count: null, precise: false });
  });

  it('starts from a file dropped through the core, and shows the refusal', async () => {
    fake.core.handlers.start_recording = () => {
      throw 'Ya hay una grabación en proceso.';
    };
    render(<Grabaciones />);
    await waitFor(() => expect(fake.core.named('recording_status')).toHaveLength(1));
    fireEvent.change(screen.getByLabelText('¿Cuántas personas hablan?'), { target: { value: '3' } });
    act(() => fake.core.emit('file-drop', { paths: ['/tmp/a.mp3', '/tmp/b.mp3'] }));
    await screen.findByText('Ya hay una grabación en proceso.');
    expect(fake.core.named('start_recording')[0].args).toEqual({ path: '/tmp/a.mp3', speakers: true, count: 3, precise: false });
  });

  it('shows a ready transcript, re-asks it with names, saves it and follows the long text in words', async () => {
    fake.core.handlers.recording_status = () => [
      { kind: 'ready', file: 'audiencia.final.m4a', seconds: 120, words: 10, speakers: 2, stopped: null, done: 120 },
      { kind: 'idle' },
    ];
    fake.core.handlers.recording_text = (a) => 'T' + JSON.stringify(a.names) + 'x'.repeat(5000);
    fake.core.handlers.save_file_dialog = () => '/home/ana/t.txt';
    fake.core.handlers.save_recording = () => null;
    render(<Grabaciones />);
    await screen.findByText('«audiencia.final.m4a»: 2 min de grabación, 10 palabras, 2 personas.');
    await waitFor(() => expect(fake.core.named('recording_text').length).toBeGreaterThan(0));
    fireEvent.change(screen.getByLabelText('Hablante 1'), { target: { value: 'Juez' } });
    await waitFor(() => expect(fake.core.named('recording_text').at(-1)!.args).toEqual({ which: 'transcripcion', names: ['Juez', ''], times: true }));
    const preview = screen.getByLabelText('Vista previa de la transcripción');
    await waitFor(() => expect(Array.from(preview.textContent!).length).toBe(4001));
    fireEvent.click(screen.getByText('Guardar como archivo…'));
    await screen.findByText('Guardado en /home/ana/t.txt');
    expect(fake.core.named('save_file_dialog')[0].args).toEqual({
      title: 'Guardar la transcripción', filters: [{ name: 'Texto', extensions: ['txt'] }], name: 'audiencia.final - transcripción.txt',
    });
    expect(fake.core.named('save_recording')[0].args).toEqual({ path: '/home/ana/t.txt', which: 'transcripcion', names: ['Juez', ''], times: true });
    act(() => fake.core.emit('dictation', { kind: 'longProgress', written: 2, total: 8 }));
    expect(screen.getByText(/Escribiendo: 2 de 8 palabras \(25 %\)/)).toBeTruthy();
    expect((screen.getByText('Escribir en el documento') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('recordings summary', () => {
  it('asks the summary text without names or times and lists the unsupported data', async () => {
    fake.core.handlers.recording_status = () => [
      { kind: 'ready', file: 'a.mp3', seconds: 60, words: 5, speakers: 0, stopped: 'Se detuvo: sin conexión.', done: 30 },
      { kind: 'ready', unsupported: ['40 mg', 'warfarina'] },
    ];
    fake.core.handlers.long_status = () => ({ kind: 'longDone', total: 4 });
    fake.core.handlers.components_progress = () => ({});
    fake.core.handlers.recording_text = (a) => (a.which === 'resumen' ? 'El resumen.' : 'La transcripción.');
    render(<Grabaciones />);
    await screen.findByText('El resumen.');
    expect(fake.core.named('recording_text').find((c) => c.args.which === 'resumen')!.args).toEqual({ which: 'resumen', names: [], times: false });
    expect(screen.getByText('Revise estos datos del resumen: no aparecen así en la transcripción: 40 mg, warfarina.')).toBeTruthy();
    expect(screen.getByText('Se detuvo: sin conexión.')).toBeTruthy();
    expect(screen.getByText('Listo: se escribieron las 4 palabras.')).toBeTruthy();
    expect(screen.queryByLabelText('Hablante 1')).toBeNull();
    act(() => fake.core.emit('resumen', { kind: 'working', step: 'Leyendo la transcripción', done: 1, total: 3 }));
    expect(screen.getByText('Leyendo la transcripción: parte 2 de 3')).toBeTruthy();
    expect(screen.getByText('Cancelar el resumen')).toBeTruthy();
    act(() => fake.core.emit('grabacion', { kind: 'transcribing', file: 'b.mp3', done: 60, total: null, eta: 120, waiting: true }));
    expect(screen.getByText('1 min · faltan unos 2 min')).toBeTruthy();
    expect(screen.getByText('En pausa mientras usted dicta; continúa sola al terminar.')).toBeTruthy();
    expect(screen.queryByText('4. Resumen')).toBeNull();
    expect((screen.getByText('Elegir grabación…') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('review overlay', () => {
  it('draws frames with one tag per term and the panel', () => {
    const { container } = render(
      <ReviewView
        width={1440}
        height={900}
        review={{
          text: 'Tomar losartán.',
          items: [{ kind: 'medicamento', text: 'losartán', confusable: [], startChar: 6, endChar: 14,
            boxes: [{ x: 10, y: 20, width: 60, height: 18 }, { x: 10, y: 40, width: 30, height: 18 }] }],
        }}
      />,
    );
    const frames = container.querySelectorAll<HTMLElement>('.review-frame');
    expect(frames).toHaveLength(2);
    expect(frames[0].style.left).toBe('7px');
    expect(frames[0].style.width).toBe('66px');
    expect(container.querySelectorAll('.review-tag')).toHaveLength(1);
    expect(container.querySelector('.review-term')!.textContent).toBe('losartán');
    // Under the term's second line, not over it.
    expect(screen.getByRole('status').style.top).toBe('70px');
  });
});
