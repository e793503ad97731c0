import { describe, expect, it } from 'vitest';
import { initialDictation, initialMicTest, reduceDictation, reduceMicTest, type DictationState, type UiEvent } from '../src/state';
import { reduceComponent } from '../src/hooks';
import { bubbleView } from '../src/faces/Bubble';

const run = (events: UiEvent[], from: DictationState = initialDictation) => events.reduce(reduceDictation, from);

describe('followDictation reducer', () => {
  it.each<[string, UiEvent[], Partial<DictationState>]>([
    ['listening', [{ kind: 'listening', device: 'USB' }], { microphone: 'ok', microphoneDetail: 'USB', listening: true }],
    ['microphone failure', [{ kind: 'microphoneFailed', reason: 'ocupado' }],
      { microphone: 'failed', microphoneDetail: 'ocupado', listening: false,
        notice: 'No se pudo abrir el micrófono. Revise que esté conectado y que Quenlar tenga permiso para usarlo.' }],
    ['transcribing', [{ kind: 'listening', device: 'a' }, { kind: 'level', value: 0.2 }, { kind: 'transcribing' }],
      { microphone: 'ok', microphoneDetail: 'a', listening: false, transcribing: true, level: 0 }],
    ['no voice after stop', [{ kind: 'listening', device: 'a' }, { kind: 'stopped' }, { kind: 'noVoice' }],
      { microphone: 'ok', microphoneDetail: 'a', listening: false, transcribing: false, notice: 'No se oyó voz: no se transcribió nada.' }],
    ['offline', [{ kind: 'cloudFailed', reason: 'sinConexion' }],
      { notice: 'Sin conexión a internet: no se pudo transcribir. Revise su conexión y dicte de nuevo.' }],
    ['server down', [{ kind: 'cloudFailed', reason: 'otro' }],
      { notice: 'El servicio de transcripción no respondió. Dicte de nuevo en unos segundos.' }],
    ['focus lost', [{ kind: 'focusLost' }],
      { notice: 'No se pudo escribir donde dictó (¿cambió de ventana?): el texto quedó listo. Haga clic donde lo quiere y oprima Control + Opción para escribirlo.' }],
    ['microphone lost', [{ kind: 'listening', device: 'a' }, { kind: 'microphoneLost' }],
      { microphone: 'failed', microphoneDetail: 'a', listening: true, notice: 'Se desconectó el micrófono. Se transcribe lo que alcanzó a grabarse.' }],
    ['refused on the app', [{ kind: 'textRefused', reason: 'focusOnApp', constancia: false }],
      { notice: 'El cursor estaba en Quenlar: el texto sigue listo. Haga clic donde lo quiere y oprima Control + Opción.' }],
    ['refused for the statement', [{ kind: 'textRefused', reason: 'focusOnApp', constancia: true }], { notice: '' }],
    ['paused', [{ kind: 'paused', paused: true }], { paused: true }],
    ['a new dictation clears the notice', [{ kind: 'busy' }, { kind: 'listening', device: 'b' }], { notice: '', microphone: 'ok', microphoneDetail: 'b', listening: true }],
    ['unknown kind', [{ kind: 'somethingNew' }], {}],
  ])('%s', (_, events, want) => {
    expect(run(events)).toEqual({ ...initialDictation, ...want });
  });

  it('a level event changes only the level', () => {
    const before = run([{ kind: 'listening', device: 'a' }, { kind: 'provisional', text: 'hola' }]);
    expect(reduceDictation(before, { kind: 'level', value: 0.1 })).toEqual({ ...before, level: 0.1 });
  });
});

describe('followMicTest reducer', () => {
  it('keeps the highest level and ends with the peak reported', () => {
    let s = { ...initialMicTest, running: true };
    for (const e of [{ kind: 'device', name: 'Mic' }, { kind: 'level', value: 0.2 }, { kind: 'level', value: 0.05 }])
      s = reduceMicTest(s, e);
    expect(s).toMatchObject({ device: 'Mic', level: 0.05, peak: 0.2, running: true });
    expect(reduceMicTest(s, { kind: 'done', peak: 0.1 })).toMatchObject({ running: false, done: true, level: 0, peak: 0.2 });
    expect(reduceMicTest(s, { kind: 'failed', reason: 'sin permiso' })).toMatchObject({ running: false, failed: 'sin permiso', noDevice: false });
    expect(reduceMicTest(s, { kind: 'failed', reason: 'no microphone found', noDevice: true })).toMatchObject({ failed: 'no microphone found', noDevice: true });
    // A failure is never lost for want of a reason.
    expect(reduceMicTest(s, { kind: 'failed' }).failed).not.toBe('');
  });
});

describe('followComponent reducer', () => {
  it('takes only its own component', () => {
    const waiting = { kind: 'waiting' } as const;
    expect(reduceComponent('hablantes', waiting, ['resumen', { kind: 'ready' }])).toBe(waiting);
    expect(reduceComponent('hablantes', waiting, ['hablantes', { kind: 'downloading', done: 1, total: 2 }]))
      .toEqual({ kind: 'downloading', done: 1, total: 2 });
    expect(reduceComponent('hablantes', waiting, { kind: 'ready' })).toBe(waiting);
  });
});

describe('bubble', () => {
  it.each<[string, UiEvent[], { visible: boolean; label: string; text: string }]>([
    ['listening', [{ kind: 'listening', device: 'a' }], { visible: true, label: 'Escuchando', text: 'Suelte las teclas para terminar' }],
    ['transcribing', [{ kind: 'listening', device: 'a' }, { kind: 'transcribing' }],
      { visible: true, label: 'Transcribiendo…', text: 'El texto aparece en un momento donde está el cursor' }],
    ['stopped', [{ kind: 'listening', device: 'a' }, { kind: 'stopped' }], { visible: false, label: 'Escuchando', text: 'Suelte las teclas para terminar' }],
    ['notice while listening', [{ kind: 'listening', device: 'a' }, { kind: 'microphoneLost' }],
      { visible: true, label: 'Aviso', text: 'Se desconectó el micrófono. Se transcribe lo que alcanzó a grabarse.' }],
  ])('%s', (_, events, want) => {
    expect(bubbleView(run(events))).toMatchObject(want);
  });

  it('shows the tail of a long provisional text', () => {
    const text = 'a' + 'b'.repeat(110);
    expect(bubbleView(run([{ kind: 'listening', device: 'a' }, { kind: 'provisional', text }])).text).toBe('…' + 'b'.repeat(110));
  });
});
